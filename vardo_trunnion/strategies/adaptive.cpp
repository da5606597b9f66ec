// 3+2 adaptive roughing.
//   trunnion_adaptive(mesh, tool, orientations=None, *, ...) -> the host's Toolpath of every kept
//   move of the main pass and the residual rounds, stamped with its pose (c_deg, b_deg), with
//   trunnion_report (22 keys), feed_plane_rapid_ids (a frozenset) and carried_stock (the carried
//   voxel stock model stamped with its setup identity, or None).
// Set-up (here): the tool's own check, numeric settings that are NaN or +inf, an empty part, the
// strategy's own refusals, then the host's adaptive module, the part-fits refusal, seating, and
// the carried stock model (an incoming one copied and re-targeted, or a new one of the blank).
// Then the main pass (adaptive_pass.cpp), the residual rounds (adaptive_rounds.cpp) and the
// result (here). Lengths mm, angles degrees.
#include "adaptive.hpp"
#include "filter_chain.hpp"
#include "job_checks.hpp"
#include "results.hpp"
#include "rough_core.hpp"

#include "../bindings.hpp"
#include "../calls.hpp"
#include "../host/cancel.hpp"
#include "../host/tool.hpp"
#include "../host/spindle.hpp"
#include "../host/trunnion.hpp"
#include "../host/types.hpp"
#include "../host/voxel.hpp"
#include "../setup/stock.hpp"

namespace vt {
namespace rough {

namespace {

// Works on Python objects through the interpreter's own subtraction, so the operands need no
// conversion to double first. The call returns a new reference, which is stolen here so that it is
// released exactly once; a null result means a Python exception is pending and is rethrown.
py::object sub(py::handle a, py::handle b) {
    PyObject *r = PyNumber_Subtract(a.ptr(), b.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// op is one of the Py_LT to Py_GE codes. The comparison result may be any Python object, so its
// truth value is taken rather than assuming a bool.
bool compare(py::handle a, py::handle b, int op) {
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!r) throw py::error_already_set();
    return truthy(py::reinterpret_steal<py::object>(r));
}

// Takes any iterable, not only lists. None raises a TypeError, so callers test for None before
// coming here.
py::tuple as_tuple(py::handle seq) {
    PyObject *r = PySequence_Tuple(seq.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::tuple>(r);
}

// Every numeric setting of the job, in signature order: NaN or +inf is refused naming it.
void refuse_nonfinite_settings(const Job &job, const py::list &orientations) {
    // The calls run one after another, so when several settings are bad the first in this order is
    // the one named; moving a line changes which error the user gets.
    refuse_nonfinite_poses(orientations);
    refuse_nonfinite_items("pivot", job.pivot);
    refuse_nonfinite("face_to_pivot", job.face_to_pivot);
    refuse_nonfinite_stock(job.stock);
    refuse_nonfinite_items("part_offset", job.part_offset);
    refuse_nonfinite("stepdown", job.stepdown);
    refuse_nonfinite("stock_to_leave", job.stock_to_leave);
    refuse_nonfinite("stepover_pct", job.stepover_pct);
    refuse_nonfinite("max_engagement_deg", job.max_engagement_deg);
    refuse_nonfinite("safe_z", job.safe_z);
    refuse_nonfinite("tilt_limit_deg", job.tilt_limit_deg);
    refuse_nonfinite("fixture_radius", job.fixture_radius);
    refuse_nonfinite_items("stock_xy", job.stock_xy);
    refuse_nonfinite("feed_plane_increment", job.feed_plane_increment);
    refuse_nonfinite("max_z_depth", job.max_z_depth);
    refuse_nonfinite("max_depth_into_part", job.max_depth_into_part);
    refuse_nonfinite("spindle_margin", job.spindle_margin);
}

// The mapping VoxelSim.for_blank takes for the box (x0, y0, z0, x1, y1, z1): a round bar too is
// described by its square box.
py::dict voxel_blank(py::handle stock_box) {
    // The box is the low corner followed by the high corner, so size is b[i + 3] - b[i]. For (-20,
    // -10, 0, 20, 10, 30) this gives x = 40, y = 20, z = 30, with x_lo = -20 and x_hi = 20. Sizes
    // and limits come from the same six numbers and so agree.
    std::vector<py::object> b = unpack(stock_box, 6);
    py::dict blank;
    blank["kind"] = "box";
    blank["x"] = sub(b[3], b[0]);
    blank["y"] = sub(b[4], b[1]);
    blank["z"] = sub(b[5], b[2]);
    blank["x_lo"] = b[0];
    blank["x_hi"] = b[3];
    blank["y_lo"] = b[1];
    blank["y_hi"] = b[4];
    blank["z_lo"] = b[2];
    blank["z_hi"] = b[5];
    return blank;
}

// The grid must be boolean and shaped like the occupancy grid: narrow_owed_mask later writes to it
// directly as an array of bool, without converting it.
py::object zeros_like_occ(const Ns &ns, py::handle carrier) {
    py::object np = ns("np");
    py::object shape = host::occ(carrier).attr("shape");
    return np.attr("zeros")(shape, py::arg("dtype") = py::type::of(py::bool_()));
}

// An earlier rough's model, continued: a copy with its own occupancy grid, re-targeted to this
// tool; the caller's model is only read.
void take_over(const Ns &ns, const Job &job, State &st) {
    py::handle incoming = job.incoming_stock;
    // The two identities are compared by value with no tolerance, so a pivot that differs only in
    // its last digit is refused. st.stock_setup must be filled before this call.
    if (compare(host::stock_setup(incoming), st.stock_setup, Py_NE))
        refuse(py::str("rest stock belongs to a different trunnion pivot or blank"));
    // Every pose is planned against the blank's extent in that pose: without a blank there is
    // nothing to project the model into.
    if (st.stock_box.is_none())
        refuse(py::str("rest stock cannot be continued without a blank: give this job the stock "
                       "description of the setup the rest stock was cut from"));
    // copy.copy is shallow for an ordinary object, so the new model would still share its grid
    // array with the caller's. Giving it a copied grid at once keeps cuts made by this job out of
    // the caller's model.
    py::object carrier = py::module_::import("copy").attr("copy")(incoming);
    st.carrier = carrier;
    host::set_occ(carrier, host::occ(incoming).attr("copy")());
    host::apply_tool(carrier, job.tool);
    // A continued model keeps its own voxel size; neither _CARRIER_CELL nor the stepdown is
    // consulted on this path.
    st.carrier_cell = host::cell(carrier);
    // The mask starts all false, so nothing is owed yet when the job begins. It is made without
    // testing plan_carried, because an incoming model always sets that flag.
    st.owed_mask = zeros_like_occ(ns, carrier);
}

// A new model of the blank. A failure to build it is ordinary: the job goes on without one.
void build_model(const Ns &ns, const Job &job, State &st) {
    // Only the block under swallow_ordinary is forgiven. An exception raised here, or while the
    // cell size is worked out, ends the job.
    py::object voxel_sim = host::import_voxel_sim();
    py::object cell = ns("_CARRIER_CELL");
    // None or 0 in _CARRIER_CELL means no fixed size, and the edge is then worked out from the
    // stepdown and the tool radius. The name is looked up on each call, so a changed value takes
    // effect for the next job.
    if (truthy(cell)) {
        st.carrier_cell = to_float(cell);
    } else {
        const double stepdown = to_float(job.stepdown);
        st.carrier_cell = target_edge(stepdown, host::tool_radius(job.tool));
    }
    // Both objects are built in locals and stored only after everything has succeeded. If the mask
    // fails after the model was made, st receives neither, so no later step finds a model without
    // the mask it needs.
    py::object carrier = py::none(), owed = py::none();
    const bool built = host::swallow_ordinary(ns, [&] {
        py::dict blank = voxel_blank(st.stock_box);
        carrier = host::for_blank(voxel_sim, blank, job.tool, st.mesh, st.carrier_cell);
        // The size is read back from the finished model, so later steps and the report use the
        // model's own value rather than the one requested.
        st.carrier_cell = host::cell(carrier);
        // A model wanted only for the feed plane gets no mask: owed stays None, and
        // narrow_owed_mask must not be called for it.
        if (st.plan_carried) owed = zeros_like_occ(ns, carrier);
    });
    if (!built) return;
    st.carrier = carrier;
    st.owed_mask = owed;
}

// Fills st for the passes. The order of steps decides which refusal a job with several faults
// gets, and later steps rely on earlier ones: the seated box gives stock_xy and the setup
// identity, and the identity must exist before take_over compares it.
void set_up(const Ns &ns, const Job &job, State &st) {
    host::validate(job.tool);
    // Only None selects the default poses. An empty list is kept as given and is refused further
    // down.
    st.orientations =
        py_list(job.orientations.is_none() ? own::default_orientations(ns) : job.orientations);
    // This has to come before the range tests below. Comparisons with NaN are false, so a NaN
    // stepdown would pass the test for zero or less.
    refuse_nonfinite_settings(job, st.orientations);
    refuse_empty_part(job.mesh);
    if (st.orientations.empty()) refuse(py::str("no orientations given"));
    py::object tilts = tilts_over_limit(st.orientations, job.tilt_limit_deg);
    if (!tilts.is_none())
        refuse(pct("tilt of %s deg exceeds the %.1f deg limit for this fixture.",
                   py::make_tuple(tilts, job.tilt_limit_deg)));
    // Zero is refused along with negative values, so build_model and the passes receive a stepdown
    // above zero.
    if (compare(job.stepdown, py::int_(0), Py_LE))
        refuse(py::str("max depth of cut must be greater than zero"));
    st.ad = host::import_adaptive();
    own::require_part_fits(ns, job.mesh, job.stock, job.part_offset);
    own::SeatedSetup seated =
        own::seat_part(ns, job.mesh, job.stock, job.face_to_pivot, job.part_offset);
    st.mesh = seated.mesh;
    // A given pivot replaces only the centre of rotation. The mesh and the blank stay where
    // seat_part put them using face_to_pivot and part_offset.
    if (job.pivot.is_none()) {
        st.pivot = seated.pivot;
    } else {
        py::object np = ns("np");
        // asarray does not copy an array that already holds float64, so st.pivot can be the
        // caller's own array and must only be read.
        st.pivot = np.attr("asarray")(job.pivot, py::arg("dtype") = py::type::of(py::float_()));
    }
    st.stock_box = seated.stock_box;
    st.stock_xy = job.stock_xy;
    // Without an explicit stock_xy the blank's X and Y sizes are used: the box (-20, -10, 0, 20,
    // 10, 30) gives (40, 20). With neither a setting nor a blank it stays None.
    if (st.stock_xy.is_none() && !st.stock_box.is_none()) {
        py::object b = st.stock_box;
        py::object w = sub(b[py::int_(3)], b[py::int_(0)]);
        st.stock_xy = py::make_tuple(w, sub(b[py::int_(4)], b[py::int_(1)]));
    }
    // Planning against the model and merely having one are separate. With feed_plane alone,
    // want_carrier is true and plan_carried false: a model is built, but there is no owed mask and
    // the report gives stock_carried as false.
    st.plan_carried = truthy(job.carry_stock) || !job.incoming_stock.is_none();
    st.want_carrier = st.plan_carried || truthy(job.feed_plane);
    // The identity is a tuple of tuples, so comparing two of them gives a single truth value,
    // where arrays would compare element by element. The result stamps it on the model, and a
    // later job checks it in take_over. A missing blank is recorded as None.
    st.stock_setup = py::make_tuple(
        as_tuple(pivot_list(st.pivot)),
        st.stock_box.is_none() ? py::object(py::none()) : py::object(as_tuple(st.stock_box)));

    // An incoming model takes precedence over building a new one. If a model is wanted but there
    // is no blank and no incoming stock, neither branch runs and the job continues without a
    // model.
    if (!job.incoming_stock.is_none())
        take_over(ns, job, st);
    else if (st.want_carrier && !st.stock_box.is_none())
        build_model(ns, job, st);
}

py::object result(const Ns &ns, const Job &job, State &st) {
    // No moves at all is an error only for a job that starts from fresh stock, and the drop counts
    // are passed on for the refusal. A job continuing earlier stock returns an empty toolpath with
    // its report and model.
    if (st.segments.empty() && job.incoming_stock.is_none())
        refuse_empty_result(ns, st.dropped_below_z, st.dropped_into_part, st.dropped_spindle,
                            job.spindle);
    py::object out =
        host::toolpath(ns, st.segments, host::tool_id(job.tool), "vardo_trunnion_adaptive");
    PyObject *ids = PyFrozenSet_New(st.feed_plane_rapid_ids.ptr());
    if (!ids) throw py::error_already_set();
    out.attr("feed_plane_rapid_ids") = py::reinterpret_steal<py::object>(ids);

    // Features are reported as used only if the model exists. With carry_stock=True but no blank
    // or incoming stock, stock_carried is false and carrier_cell is 0.0.
    const bool has_model = !st.carrier.is_none();
    py::dict report;
    report["orientations"] = st.per_orientation;
    report["pivot"] = pivot_list(st.pivot);
    report["stepdown"] = py_float(job.stepdown);
    report["stock_to_leave"] = py_float(job.stock_to_leave);
    report["stock_carried"] = st.plan_carried && has_model;
    report["feed_plane"] = truthy(job.feed_plane) && has_model;
    report["feed_plane_lowered"] = st.feed_plane_lowered;
    report["feed_plane_increment"] = py_float(job.feed_plane_increment);
    report["feed_plane_unsafe_tilt"] = st.feed_plane_unsafe_tilt;
    report["incoming_stock_used"] = !job.incoming_stock.is_none();
    report["carrier_cell"] = has_model ? st.carrier_cell : 0.0;
    report["residual_islands"] = st.residual;
    // Rows without an area count as 0.0. The sum of an empty list is the integer 0, so the
    // conversion keeps the reported area a float in that case too.
    py::list areas;
    for (py::handle row : st.residual) areas.append(row.attr("get")("area_mm2", 0.0));
    report["residual_area_mm2"] = py_float(py::module_::import("builtins").attr("sum")(areas));
    report["dropped_into_fixture"] = st.total_dropped;
    report["dropped_max_depth"] = st.dropped_below_z;
    report["dropped_into_part"] = st.dropped_into_part;
    report["dropped_spindle"] = st.dropped_spindle;
    report["max_z_depth"] = limit_value(job.max_z_depth);
    report["max_depth_into_part"] = limit_value(job.max_depth_into_part);
    report["deepest_into_part"] = deepest_value(st.deepest_into_part);
    report["spindle_modelled"] = host::spindle_modelled(job.spindle);
    // The same height as in filter_pose, the lowest Z of the seated, unrotated mesh, so the
    // intrusion check and the fixture filter measure from one plane.
    const double fixture_z = mesh_bounds(st.mesh).lo[2];
    report["fixture_intrusions"] = own::fixture_intrusions(ns, st.segments, st.pivot,
                                                           job.fixture_radius,
                                                           py::float_(fixture_z));
    out.attr("trunnion_report") = report;
    out.attr("carried_stock") = st.carrier;
    // Stamped with this job's identity so that the caller can pass the model back as
    // incoming_stock. out already holds the same object, so setting it after the assignment is
    // enough.
    if (has_model) host::set_stock_setup(st.carrier, st.stock_setup);
    return out;
}

}  // namespace

// ---- helpers shared by the passes -----------------------------------------------------------

py::object pose_rotation(const Ns &ns, py::handle o) {
    Angles a = read_angles(o);
    return own::rotation(ns, a.tilt, a.platter);
}

// apply_transform changes the mesh it is called on, so it gets a copy. st.mesh must stay in the
// seated pose, because each posed copy and the fixture height start from it.
py::object posed_copy(const Ns &ns, const State &st, py::handle o) {
    py::object rotated = st.mesh.attr("copy")();
    py::object apply_transform = rotated.attr("apply_transform");
    Angles a = read_angles(o);
    apply_transform(own::transform(ns, a.tilt, a.platter, st.pivot));
    return rotated;
}

py::object pose_axis(const Ns &ns, py::handle o) {
    Angles a = read_angles(o);
    return host::tool_axis_object(ns, a.tilt, a.platter);
}

// stepover_pct and safe_z are handed over unconverted because None is a permitted value for both;
// converting them to float would fail on it.
host::ClearSettings clear_settings(const Job &job, const State &st) {
    host::ClearSettings s;
    s.stepdown = py_float(job.stepdown);
    s.stock_to_leave = py_float(job.stock_to_leave);
    s.stepover_pct = job.stepover_pct;
    s.safe_z = job.safe_z;
    // An empty sequence counts as not given and becomes None, like None itself.
    s.stock_xy = truthy(st.stock_xy) ? py::object(as_tuple(st.stock_xy)) : py::object(py::none());
    s.max_engagement_deg = py_float(job.max_engagement_deg);
    return s;
}

py::dict pose_row(py::handle o, py::ssize_t segments, py::ssize_t dropped) {
    py::dict row;
    row["orientation"] = o.attr("as_tuple")();
    row["segments"] = segments;
    row["dropped_into_fixture"] = dropped;
    return row;
}

// Filters in two stages: depth_and_spindle sees only what the fixture filter kept, so a move
// dropped there is not counted again. The depth, part and spindle drops are added to the totals in
// st, while the fixture count is only returned, leaving the caller to add it. If the fixture stage
// drops 3 and the depth limit 2, the returned count is 3 and dropped_below_z grows by 2. Filtering
// the same moves twice would count them twice.
Filtered filter_pose(const Ns &ns, const Job &job, State &st, py::handle moves, py::handle o,
                     py::handle rotated) {
    // Taken from the seated mesh and not from the rotated copy, whose lowest point changes with
    // the pose.
    const double fixture_z = mesh_bounds(st.mesh).lo[2];
    own::FilterResult fx = own::drop_into_fixture(ns, moves, o, st.pivot, job.fixture_radius,
                                                  py::float_(fixture_z), job.safe_z);
    const PoseFilters filters{st.pivot, st.mesh, job.tool, job.max_z_depth,
                              job.max_depth_into_part, job.spindle, job.spindle_margin, job.safe_z};
    DepthSpindle ds = depth_and_spindle(ns, fx.kept, o, rotated, filters);
    st.deepest_into_part = py_max(st.deepest_into_part, ds.deepest);
    st.dropped_below_z += ds.below_z;
    st.dropped_into_part += ds.into_part;
    st.dropped_spindle += ds.spindle;
    return {ds.kept, fx.dropped};
}

// At least one row and two columns are needed, since an extent over no corners has no meaning. The
// column count is returned with the extent because the test fixes only its minimum.
Corners blank_corners(py::handle rc) {
    f64array a = as_f64(rc);
    if (a.ndim() != 2 || a.shape(0) < 1 || a.shape(1) < 2)
        broken_host("the stock model's blank corners",
                    pct("an array of shape %s; they must be rows of x, y, z",
                        py::make_tuple(py::reinterpret_borrow<py::object>(a).attr("shape"))));
    return {corner_extent(a.data(), a.shape(0), a.shape(1)), a.shape(1)};
}

// Updates st.owed_mask in place against the model's present occupancy. Both must exist, which
// holds only when plan_carried is set and the model was obtained; the borrow below does not check
// the type, so None would be misread as an array.
std::int64_t narrow_owed_mask(State &st) {
    // the call's own np.zeros grid, only ever or'ed in place (see the main pass)
    py::array_t<bool> owed = py::reinterpret_borrow<py::array_t<bool>>(st.owed_mask);
    py::object occ = host::occ(st.carrier);
    // Starting from the dimension count matters: for grids of 4 x 5 x 6 and 4 x 5, same is already
    // false and the loop never asks for a third dimension that is not there.
    auto same_shape = [&](const py::array &a) {
        bool same = a.ndim() == owed.ndim();
        for (py::ssize_t d = 0; same && d < owed.ndim(); ++d) same = a.shape(d) == owed.shape(d);
        return same;
    };
    // The model's grid read in place when it is a 3-d array of booleans or numbers.
    if (py::isinstance<py::array>(occ) && owed.ndim() == 3) {
        py::array grid = py::reinterpret_borrow<py::array>(occ);
        // A mismatch is not refused here. It falls through to the general path, which compares
        // shapes again and raises the error. An element type that with_solid does not take goes
        // the same way.
        if (same_shape(grid)) {
            const VoxelGrid g = voxel_grid(grid);
            std::int64_t left = 0;
            if (with_solid(g, [&](auto solid) { left = narrow_owed_grid(owed.mutable_data(), g, solid); }))
                return left;
        }
    }
    // Anything else as the array library compares it: `occ > 0`, then the same narrowing.
    PyObject *gt = PyObject_RichCompare(occ.ptr(), py::int_(0).ptr(), Py_GT);
    if (!gt) throw py::error_already_set();
    using bool_array = py::array_t<bool, py::array::c_style | py::array::forcecast>;
    // Forced to contiguous row-major booleans so that element i here is the same voxel as element
    // i of the mask, which np.zeros lays out in row-major order.
    bool_array solid(py::reinterpret_steal<py::object>(gt));
    // This must precede the narrowing, which is given only the mask's size; a smaller occupancy
    // grid would be read past its end.
    if (!same_shape(solid))
        broken_host("the stock model",
                    pct("an occupancy grid of shape %s, where the owed voxels were marked on %s",
                        py::make_tuple(occ.attr("shape"), st.owed_mask.attr("shape"))));
    return narrow_owed(owed.mutable_data(), solid.data(), static_cast<std::size_t>(owed.size()));
}

}  // namespace rough

// The default tilt limit is looked up once, when the function is registered, so changing the
// host's constant afterwards does not alter the default.
void def_trunnion_adaptive(py::module_ &m, const Ns &ns) {
    const char *const kOpt = "Optional[float]";
    define(m,
           Signature{"trunnion_adaptive",
                     strategy_params(ns, {
                          kwarg("stepdown", "float", py::float_(1.0)),
                          kwarg("stock_to_leave", "float", py::float_(0.5)),
                          kwarg("stepover_pct", kOpt, py::none()),
                          kwarg("max_engagement_deg", "float", py::float_(180.0)),
                          kwarg("safe_z", kOpt, py::none()),
                          kwarg("tilt_limit_deg", "float", ns("DEFAULT_TILT_LIMIT_DEG")),
                          kwarg("fixture_radius", kOpt, py::none()),
                          kwarg("stock_xy", "Optional[Sequence[float]]", py::none()),
                          kwarg("carry_stock", "bool", py::bool_(false)),
                          kwarg("incoming_stock", nullptr, py::none()),
                          kwarg("feed_plane", "bool", py::bool_(false)),
                          kwarg("feed_plane_increment", "float", py::float_(1.0))}),
                     nullptr,
                     "3+2 adaptive roughing: per orientation, the host's adaptive clearing of "
                     "the posed part in layers at most `stepdown` deep at controlled engagement, "
                     "optionally planned against a carried voxel stock model (carry_stock, "
                     "incoming_stock) with up to three residual rounds, and an optional feed "
                     "plane; filtered, stamped with the rotary angles; returns a Toolpath with "
                     "trunnion_report, feed_plane_rapid_ids and carried_stock. Lengths mm "
                     "(face_to_pivot, part_offset, stepdown, stock_to_leave, safe_z, "
                     "fixture_radius, stock_xy, feed_plane_increment, max_z_depth, "
                     "max_depth_into_part, spindle_margin), angles degrees (max_engagement_deg, "
                     "tilt_limit_deg), stepover_pct percent of the tool diameter."},
           [](const Ns &ns, const Args &a) -> py::object {
               // The arguments are matched to the fields of Job purely by position. Adding or
               // moving a parameter means changing the signature, this list and the struct
               // together; two swapped entries would still compile.
               rough::Job job{a.get(0),  a.get(1),  a.get(2),  a.get(3),  a.get(4),  a.get(5),
                              a.get(6),  a.get(7),  a.get(8),  a.get(9),  a.get(10), a.get(11),
                              a.get(12), a.get(13), a.get(14), a.get(15), a.get(16), a.get(17),
                              a.get(18), a.get(19), a.get(20), a.get(21), a.get(22)};
               // Each call has its own State, and the four steps below share data only through it.
               // The order is fixed: the passes need the seated mesh, pivot and model from set_up,
               // and result reads the moves and counts they have gathered.
               rough::State st;
               rough::set_up(ns, job, st);
               rough::main_pass(ns, job, st);
               rough::residual_rounds(ns, job, st);
               return rough::result(ns, job, st);
           });
}

}  // namespace vt
