// 3+2 indexed finishing.
//   trunnion_indexed(mesh, tool, orientations=None, *, ...) -> the host's Toolpath of every kept
//   move of every orientation, stamped with its pose (c_deg, b_deg), and its trunnion_report.
// Per orientation: the seated part is posed about the pivot, the host's drop cutter maps the whole
// posed part, a straight-down ray per column finds the face it reaches first, and only columns
// whose face the orientation owns (or, whole-part, faces) stay in the height map that the host
// rasters. The moves then pass the drop filters in this strategy's order. Lengths mm, angles deg.
// Right after the tool's own check, a numeric setting that is NaN or +inf is refused, naming it,
// before any other refusal and before any host engine runs; then a part with no faces.
#include "coverage.hpp"
#include "filter_chain.hpp"
#include "job_checks.hpp"
#include "results.hpp"

#include "../bindings.hpp"
#include "../calls.hpp"
#include "../host/cancel.hpp"
#include "../host/progress.hpp"
#include "../host/kernel.hpp"
#include "../host/stepover.hpp"
#include "../host/threeaxis.hpp"
#include "../host/tool.hpp"
#include "../host/spindle.hpp"
#include "../host/trunnion.hpp"
#include "../host/types.hpp"
#include "../setup/rotation.hpp"
#include "../setup/stock.hpp"

#include <cstdint>
#include <limits>
#include <set>

namespace vt {
namespace {

using i64array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// Turns a list of fixed poses into one finishing toolpath by keeping or blanking each column of a
// pose's height map according to the face under it. run checks the settings, seats the part and
// loops over the poses, either giving each face to an owning pose or, in whole-part mode, letting
// a face be cut from several poses. Each pose adds its moves, reached faces and drop counts to one
// Totals. finish reads those totals after the last pose and builds the toolpath with its report.
const char *const kLabel = "3+2 finishing";

// Filled by position in def_trunnion_indexed, so the field order must match the order of the bound
// parameters. As the fields share one type, a swapped pair would still compile and hand each value
// to the wrong setting.
struct Job {
    py::object mesh, tool, orientations, pivot, face_to_pivot, stock, part_offset, scallop_height,
        stepover_pct, nx, safe_z, tilt_limit_deg, fixture_radius, kernel, carried_stock,
        expected_allowance, whole_part, max_z_depth, max_depth_into_part, spindle, spindle_margin;
};

// What the per-orientation loop hands to the result and the report.
struct Totals {
    py::list segments;
    // Filled by keep_mask before the drop filters run, so it tells which faces the downward rays
    // met, not which ones were finally cut. Being a set, it counts a face met by many columns or
    // poses once.
    std::set<std::int64_t> seen_faces;
    py::list per_orientation;
    py::ssize_t dropped_below_z = 0, dropped_into_part = 0, dropped_spindle = 0,
                dropped_fixture = 0;
    // Starts at minus infinity, which is also what a pose with nothing measured returns, so only a
    // real measurement can raise it.
    double deepest_into_part = -std::numeric_limits<double>::infinity();
};

// Adds through Python's number protocol, so a row count beyond the range of a C++ integer keeps
// its value. A failed addition leaves as the pending Python exception.
py::object add(py::handle a, py::handle b) {
    PyObject *r = PyNumber_Add(a.ptr(), b.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// `abs(o.tilt_deg) > tilt_limit_deg + 1e-9` for every orientation, refused with the tilts found.
void refuse_tilts_over_limit(const py::list &orientations, py::handle tilt_limit_deg) {
    py::object tilts = tilts_over_limit(orientations, tilt_limit_deg);
    if (tilts.is_none()) return;
    refuse(pct("tilt of %s deg exceeds the %.1f deg limit for this fixture. The cradle sweeps "
               "below the pivot, so raise tilt_limit_deg only after measuring what the machine "
               "really clears.",
               py::make_tuple(tilts, tilt_limit_deg)));
}

// Every numeric setting of the job, in signature order: NaN or +inf is refused naming it.
void refuse_nonfinite_settings(const Job &a, const py::list &orientations) {
    // Takes the list built in run rather than a.orientations, which may be None when the defaults
    // are in use.
    refuse_nonfinite_poses(orientations);
    refuse_nonfinite_items("pivot", a.pivot);
    refuse_nonfinite("face_to_pivot", a.face_to_pivot);
    refuse_nonfinite_stock(a.stock);
    refuse_nonfinite_items("part_offset", a.part_offset);
    refuse_nonfinite("scallop_height", a.scallop_height);
    refuse_nonfinite("stepover_pct", a.stepover_pct);
    refuse_nonfinite("safe_z", a.safe_z);
    refuse_nonfinite("tilt_limit_deg", a.tilt_limit_deg);
    refuse_nonfinite("fixture_radius", a.fixture_radius);
    refuse_nonfinite("expected_allowance", a.expected_allowance);
    refuse_nonfinite("max_z_depth", a.max_z_depth);
    refuse_nonfinite("max_depth_into_part", a.max_depth_into_part);
    refuse_nonfinite("spindle_margin", a.spindle_margin);
}

py::dict row(py::handle o, py::ssize_t columns, py::ssize_t segments) {
    py::dict r;
    r["orientation"] = o.attr("as_tuple")();
    r["columns"] = columns;
    r["segments"] = segments;
    return r;
}

// Raises a Python IndexError for a column whose face index lies past the per-face array, which the
// raw vector access in keep_mask would not notice.
[[noreturn]] void face_index_error(std::int64_t index, py::ssize_t size) {
    PyErr_Format(PyExc_IndexError, "index %lld is out of bounds for axis 0 with size %zd",
                 static_cast<long long>(index), size);
    throw py::error_already_set();
}

// Keep mask of one pose over its column faces grid, and the faces its columns reached.
// A column's face index reads per-face values with -1 taken as 0; the first term drops it again.
py::array_t<bool> keep_mask(const i64array &faces, const std::vector<char> &face_ok,
                            bool whole_part, std::set<std::int64_t> &seen,
                            py::ssize_t &kept_columns) {
    std::vector<py::ssize_t> shape(faces.shape(), faces.shape() + faces.ndim());
    py::array_t<bool> keep(shape);
    bool *out = keep.mutable_data();
    const std::int64_t *fc = faces.data();
    const py::ssize_t n = faces.size();
    const py::ssize_t f_count = static_cast<py::ssize_t>(face_ok.size());
    kept_columns = 0;
    for (py::ssize_t c = 0; c < n; ++c) {
        const std::int64_t f = fc[c];
        // A column with f = -1 looks up face 0, which passes the bounds test, and f >= 0 below
        // then clears it whatever face 0 holds. If the per-face array is empty, even that lookup
        // is refused.
        const std::int64_t look = f < 0 ? 0 : f;
        if (look >= f_count) face_index_error(look, f_count);
        const bool k = f >= 0 && face_ok[look];
        out[c] = k;
        kept_columns += k;
        // Whole-part mode records a face only when its column is kept; owner mode records any face
        // hit. If a column hits face 7 and another pose owns it, owner mode still inserts 7
        // although k is false.
        if (whole_part ? k : f >= 0) seen.insert(f);
    }
    return keep;
}

// Attaches the report to the toolpath first; the stock check and the coverage split then merge
// their own keys into it, so a later key of the same name would replace an earlier one.
py::object finish(const Ns &ns, const Job &a, Totals &t, py::handle mesh, py::handle pivot,
                  py::handle stock_box, const py::list &orientations, bool whole_part) {
    if (t.segments.empty())
        refuse_empty_result(ns, t.dropped_below_z, t.dropped_into_part, t.dropped_spindle,
                            a.spindle);
    py::object out = host::toolpath(ns, t.segments, host::tool_id(a.tool), "vardo_trunnion");

    const py::ssize_t f_count = py::len(mesh.attr("faces"));
    // With 12 faces and 9 in the set, 3 were never reached, reported as 25.0 percent. The max with
    // 1 in the percentage keeps the division defined for a face count of zero.
    const py::ssize_t unreached = f_count - static_cast<py::ssize_t>(t.seen_faces.size());
    const double fixture_z = mesh_bounds(mesh).lo[2];

    py::dict report;
    report["orientations"] = t.per_orientation;
    report["pivot"] = pivot_list(pivot);
    report["faces_total"] = f_count;
    report["faces_never_reached"] = unreached;
    report["faces_never_reached_pct"] =
        100.0 * static_cast<double>(unreached) / static_cast<double>(std::max<py::ssize_t>(1, f_count));
    report["dropped_max_depth"] = t.dropped_below_z;
    report["dropped_into_part"] = t.dropped_into_part;
    report["dropped_spindle"] = t.dropped_spindle;
    report["dropped_into_fixture"] = t.dropped_fixture;
    report["max_z_depth"] = limit_value(a.max_z_depth);
    report["max_depth_into_part"] = limit_value(a.max_depth_into_part);
    report["deepest_into_part"] = deepest_value(t.deepest_into_part);
    report["spindle_modelled"] = host::spindle_modelled(a.spindle);
    report["fixture_intrusions"] =
        own::fixture_intrusions(ns, t.segments, pivot, a.fixture_radius, py::float_(fixture_z));
    out.attr("trunnion_report") = report;

    if (!a.carried_stock.is_none()) {
        py::dict stock_keys = own::finish_stock_check(ns, t.segments, a.carried_stock, pivot,
                                                      to_float(a.expected_allowance));
        out.attr("trunnion_report").attr("update")(stock_keys);
    }

    if (whole_part) {
        // Coverage: which faces no pose reached, and why that may be.
        f64array normals = face_normals(mesh);
        f64array area = as_f64(mesh.attr("area_faces"));
        f64array tri = as_f64(mesh.attr("triangles"));
        // split_coverage reads these arrays through raw pointers without bounds checks, so the
        // sizes must agree first. Three corners of three coordinates make 9 values a face: 12
        // faces need 108.
        if (area.size() != f_count || tri.size() != 9 * f_count || normals.shape(0) != f_count)
            refuse(pct("the part's per-face arrays disagree with its %d faces",
                       py::make_tuple(f_count)));
        // The underside test needs a plate height: element 2 of the stock box when there is one,
        // otherwise the lowest Z of the seated part.
        const double plate_z =
            stock_box.is_none() ? fixture_z : to_float(py::reinterpret_borrow<py::object>(stock_box)[py::int_(2)]);
        std::vector<Vec3> dirs;
        // The normals stay those of the seated part, so each pose is expressed as a tool direction
        // in the work frame instead of rotating the faces.
        for (py::handle o : orientations) {
            Angles ang = read_angles(o);
            dirs.push_back(host::tool_axis(ns, ang.tilt, ang.platter));
        }
        std::vector<char> seen(static_cast<size_t>(f_count));
        for (py::ssize_t f = 0; f < f_count; ++f) seen[f] = t.seen_faces.count(f) != 0;
        const CoverageSplit split = split_coverage(normals.data(), tri.data(), seen, dirs, plate_z);
        py::list unassigned;
        for (py::ssize_t f = 0; f < f_count; ++f)
            if (split.missing[f]) unassigned.append(f);
        // The flags must become a boolean array before they index the areas. As integers, the
        // flags 0, 1, 1 would pick faces 0, 1 and 1 instead of faces 1 and 2.
        auto mask_of = [&](const std::vector<char> &v) {
            py::array_t<bool> m(f_count);
            std::copy(v.begin(), v.end(), m.mutable_data());
            return m;
        };
        py::array_t<bool> missing = mask_of(split.missing), held = mask_of(split.held),
                          out_only = mask_of(split.outside), hidden = mask_of(split.hidden);
        auto area_sum = [&](const py::array_t<bool> &mask) {
            return to_float(area[mask].attr("sum")());
        };
        py::dict coverage;
        coverage["coverage_basis"] = "sampled drive visibility, not verified cutter contact";
        coverage["unassigned_area_mm2"] = area_sum(missing);
        // held is set for reached faces too, so the held, outside and hidden areas can add up to
        // more than the unassigned area.
        coverage["held_underside_area_mm2"] = area_sum(held);
        coverage["outside_approach_family_area_mm2"] = area_sum(out_only);
        coverage["unsampled_or_occluded_area_mm2"] = area_sum(hidden);
        coverage["faces_unassigned"] = unassigned;
        out.attr("trunnion_report").attr("update")(coverage);
    }
    return out;
}

// The checks on the settings, the tilts and the part's fit come before seating and face
// assignment, so that geometry work starts only for a job that passed them. The order also decides
// which refusal a job with several faults gets.
py::object run(const Ns &ns, const Job &a) {
    // A. checks and set-up
    host::validate(a.tool);
    // The list is walked several times: by the checks, the face assignment, the pose loop and the
    // coverage split.
    py::list orientations =
        py_list(a.orientations.is_none() ? own::default_orientations(ns) : a.orientations);
    refuse_nonfinite_settings(a, orientations);
    refuse_empty_part(a.mesh);
    py::object kernel = a.kernel.is_none() ? host::default_kernel(ns) : a.kernel;
    // None has already been replaced by the default poses, so this concerns an empty list handed
    // in by the caller.
    if (orientations.empty()) refuse(py::str("no orientations given"));
    refuse_tilts_over_limit(orientations, a.tilt_limit_deg);
    own::require_part_fits(ns, a.mesh, a.stock, a.part_offset);
    own::SeatedSetup seated = own::seat_part(ns, a.mesh, a.stock, a.face_to_pivot, a.part_offset);
    py::object mesh = seated.mesh;
    py::object np = ns("np");
    // A pivot given by the caller replaces the one from seating everywhere below: posing, filters
    // and report.
    py::object pivot = a.pivot.is_none()
                           ? seated.pivot
                           : np.attr("asarray")(a.pivot, py::arg("dtype") = np.attr("float64"));
    py::object stock_box = seated.stock_box;
    const bool whole_part = truthy(a.whole_part);
    // Owners are positions in the orientations list and are compared with the loop index k later,
    // so the list must not be reordered or shortened after this call.
    py::object owner = whole_part ? py::object(py::none()) : own::assign_faces(ns, mesh, orientations);
    const double step = host::resolve_stepover(ns, a.tool, a.scallop_height, a.stepover_pct);
    // Written as a negated comparison so that NaN is refused as well. The step divides the Y
    // extent in the loop, where zero would give no finite row count.
    if (!(step > 0.0) || !std::isfinite(step))
        refuse(pct("the raster stepover must be a positive length, got %r mm",
                   py::make_tuple(step)));

    Totals t;
    const py::ssize_t n = static_cast<py::ssize_t>(orientations.size());
    // Owner mode: a column is kept where its face belongs to this pose.
    i64array owners;
    // Converted once for all poses. In whole-part mode owner is None and this array stays empty
    // and unread.
    if (!whole_part) owners = i64array(owner);
    f64array normals;
    double fixture_z = 0.0;
    if (whole_part) {
        // Taken from the seated mesh once; facing compares them with each pose's tool axis in the
        // work frame, so they need no turning per pose.
        normals = face_normals(mesh);
        fixture_z = mesh_bounds(mesh).lo[2];
    }

    // The fields are borrowed handles, so pivot, mesh and the job must stay alive and must not be
    // reassigned while the loop runs.
    const PoseFilters filters{pivot, mesh, a.tool, a.max_z_depth, a.max_depth_into_part,
                              a.spindle, a.spindle_margin, a.safe_z};

    // B. per orientation; the pose's fields are read where each step uses them
    for (py::ssize_t k = 0; k < n; ++k) {
        py::object o = orientations[k];
        host::check_cancel(ns);
        {
            Angles ang = read_angles(o);
            py::str detail = pct("orientation %d/%d  (tilt %.0f, platter %.0f)",
                                 py::make_tuple(k + 1, n, ang.tilt, ang.platter));
            host::report_progress(ns, py::str(kLabel), k, n, detail);
        }
        // The transform moves a mesh in place, so each pose starts from a fresh copy; otherwise
        // the rotations would pile up from pose to pose and the filters would lose their seated
        // mesh.
        py::object rotated = mesh.attr("copy")();
        py::object apply_transform = rotated.attr("apply_transform");
        {
            Angles ang = read_angles(o);
            apply_transform(own::transform(ns, ang.tilt, ang.platter, pivot));
        }
        const Bounds b = mesh_bounds(rotated);
        // An extent of 25 mm at a step of 0.4 mm gives ceil(62.5) = 63, and one more makes 64
        // lines. Spread evenly, they leave 63 gaps of about 0.397 mm, not above the step.
        const double rows = std::ceil((b.hi[1] - b.lo[1]) / step);
        // Infinite or NaN bounds end here with a clear message instead of a conversion error from
        // PyLong_FromDouble.
        if (!std::isfinite(rows)) refuse(py::str("the posed part has no finite Y extent"));
        // max(2, ceil(extent / step) + 1) in the runtime's integers, however large
        PyObject *ceil_rows = PyLong_FromDouble(rows);
        if (!ceil_rows) throw py::error_already_set();
        py::object ny = add(py::reinterpret_steal<py::object>(ceil_rows), py::int_(1));
        // A part with no Y extent gives 0 + 1 = 1, which is raised to 2.
        if (!(ny > py::int_(2))) ny = py::int_(2);

        py::object hmap = host::build_xy_heightmap(ns, rotated, a.tool, a.nx, ny, kernel);
        py::object hx = hmap.attr("x");
        py::object hy = hmap.attr("y");
        // The height passed is 10 mm above the top of the posed part, so the downward rays start
        // clear of it. It must come from the posed bounds, since tilting changes the part's
        // height.
        i64array faces(own::column_faces(ns, rotated, hx, hy, b.hi[2] + 10.0));

        std::vector<char> face_ok;
        if (whole_part) {
            Angles ang = read_angles(o);
            // Several poses can face the same face, so unlike owner mode this may keep it more
            // than once.
            face_ok = facing(normals.data(), normals.shape(0), host::tool_axis(ns, ang.tilt, ang.platter));
        } else {
            face_ok.resize(static_cast<size_t>(owners.size()));
            const std::int64_t *ow = owners.data();
            // With owners 0, 2, 0 and k = 0 the flags become 1, 0, 1.
            for (size_t f = 0; f < face_ok.size(); ++f) face_ok[f] = ow[f] == k;
        }
        py::ssize_t columns = 0;
        py::array_t<bool> keep = keep_mask(faces, face_ok, whole_part, t.seen_faces, columns);

        hx = hmap.attr("x");
        hy = hmap.attr("y");
        // Blanked columns become NaN rather than being removed, so the grid keeps its shape and
        // its x and y still fit.
        py::object masked_z = np.attr("where")(keep, hmap.attr("z"), np.attr("nan"));
        py::object masked = host::height_map(ns, hx, hy, masked_z);
        // With no finite height left there is nothing to raster. The pose still gets its row, so
        // the rows keep matching the orientations, and the faces keep_mask recorded for it stay in
        // the set.
        if (!truthy(np.attr("isfinite")(masked.attr("z")).attr("any")())) {
            t.per_orientation.append(row(o, 0, 0));
            continue;
        }
        py::object tp = host::finish_raster(ns, rotated, a.tool, a.scallop_height, a.nx, a.safe_z,
                                            masked, kernel, a.stepover_pct);
        // Remembers the list's length before this pose appends, so its row counts its own moves
        // only: from 120 to 150 is 30.
        const py::ssize_t start = static_cast<py::ssize_t>(t.segments.size());

        DepthSpindle ds = depth_and_spindle(ns, tp.attr("segments"), o, rotated, filters);
        if (ds.deepest > t.deepest_into_part) t.deepest_into_part = ds.deepest;
        py::object kept = ds.kept;
        // Runs last, on what the other three filters kept, so its count leaves out moves they had
        // already dropped, and the deepest cut was measured before it. Owner mode skips it, and
        // there fixture_z keeps its initial zero unread.
        if (whole_part) {
            own::FilterResult fx = own::drop_into_fixture(ns, kept, o, pivot, a.fixture_radius,
                                                          py::float_(fixture_z), a.safe_z);
            kept = fx.kept;
            t.dropped_fixture += fx.dropped;
        }
        t.dropped_below_z += ds.below_z;
        t.dropped_into_part += ds.into_part;
        t.dropped_spindle += ds.spindle;

        stamp_and_append(o, kept, t.segments);
        t.per_orientation.append(row(o, columns, static_cast<py::ssize_t>(t.segments.size()) - start));
    }
    return finish(ns, a, t, mesh, pivot, stock_box, orientations, whole_part);
}

}  // namespace

void def_trunnion_indexed(py::module_ &m, const Ns &ns) {
    const char *const kLim = "Optional[float]";
    define(m,
           Signature{"trunnion_indexed",
                     strategy_params(ns, {
                          kwarg("scallop_height", "float", py::float_(0.02)),
                          kwarg("stepover_pct", kLim, py::none()),
                          kwarg("nx", "int", py::int_(200)),
                          kwarg("safe_z", kLim, py::none()),
                          kwarg("tilt_limit_deg", "float", ns("DEFAULT_TILT_LIMIT_DEG")),
                          kwarg("fixture_radius", kLim, py::none()),
                          kwarg("kernel", "Optional[DropCutter]", py::none()),
                          kwarg("carried_stock", nullptr, py::none()),
                          kwarg("expected_allowance", "float", py::float_(0.5)),
                          kwarg("whole_part", "bool", py::bool_(false))}),
                     nullptr,
                     "3+2 indexed finishing: per orientation, a drop-cutter raster of the posed "
                     "part over the columns that orientation owns (or faces, whole_part=True), "
                     "filtered and stamped with the rotary angles; returns a Toolpath with "
                     "trunnion_report. Lengths mm (face_to_pivot, part_offset, scallop_height, "
                     "safe_z, fixture_radius, expected_allowance, max_z_depth, "
                     "max_depth_into_part, spindle_margin), angles degrees (tilt_limit_deg), "
                     "stepover_pct percent of the tool diameter, nx columns per row."},
           [](const Ns &ns, const Args &a) -> py::object {
               // Indexes 7 to 16 are the ten keywords listed above, scallop_height to whole_part;
               // the seven before and the four after come from strategy_params. A new keyword
               // shifts every later index and needs a Job field at the same position.
               Job job{a.get(0),  a.get(1),  a.get(2),  a.get(3),  a.get(4),  a.get(5),
                       a.get(6),  a.get(7),  a.get(8),  a.get(9),  a.get(10), a.get(11),
                       a.get(12), a.get(13), a.get(14), a.get(15), a.get(16), a.get(17),
                       a.get(18), a.get(19), a.get(20)};
               return run(ns, job);
           });
}

}  // namespace vt
