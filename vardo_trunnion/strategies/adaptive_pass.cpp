// The roughing strategy's main pass: every orientation once, in list order. Per pose: cancel
// poll, progress, the seated part posed about the pivot, (carried planning) the blank's extent
// in the pose and the carried model projected into it with its islands split off, the host's
// adaptive clearing, the regions it left marked as owed voxels, the four drop filters (faceplate,
// below work zero, depth into the part with the deepest cut, spindle), the optional feed plane,
// the rotary angles stamped, the moves carved into the model, and the pose's row.
// Two steps swallow ordinary failures: the feed plane (the pose keeps its moves) and the carve
// (the model is dropped, unless an incoming model is continued: then the call fails).
#include "adaptive.hpp"
#include "results.hpp"
#include "rough_core.hpp"

#include "../calls.hpp"
#include "../host/cancel.hpp"
#include "../host/carried.hpp"
#include "../host/heights.hpp"
#include "../host/planes.hpp"
#include "../host/progress.hpp"
#include "../host/tool.hpp"
#include "../host/types.hpp"
#include "../host/voxel.hpp"

namespace vt {
namespace rough {

namespace {

// `{"orientation": o.as_tuple(), **left}`.
py::dict island_row(py::handle o, py::handle left) {
    py::dict row;
    row["orientation"] = o.attr("as_tuple")();
    if (PyDict_Update(row.ptr(), left.ptr()) < 0) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "'%.200s' object is not a mapping",
                         Py_TYPE(left.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    return row;
}

py::dict region_row(py::handle o, py::handle item) {
    py::dict row;
    row["orientation"] = o.attr("as_tuple")();
    row["islands"] = 1;
    row["area_mm2"] = item[py::str("area_mm2")];
    row["level"] = item[py::str("level")];
    return row;
}

// `owed_mask |= regions`, which must stay the call's own grid.
void mark_owed(State &st, py::handle regions) {
    PyObject *r = PyNumber_InPlaceOr(st.owed_mask.ptr(), regions.ptr());
    if (!r) throw py::error_already_set();
    py::object out = py::reinterpret_steal<py::object>(r);
    if (!out.is(st.owed_mask))
        broken_host("the stock model's owed_from_regions",
                    pct("%r, which does not or into the owed voxels' boolean grid in place",
                        py::make_tuple(py::type::of(regions))));
}

// The feed plane of one pose: refused for a tilt whose sampling error exceeds the increment,
// otherwise the pose's rapids lowered onto a plane above the remaining blank. `kept` is replaced
// as soon as the host's moves are in.
void feed_plane(const Ns &ns, const Job &job, State &st, py::handle o, py::handle rotated,
                py::object &kept) {
    py::object rot = pose_rotation(ns, o);
    py::object samples =
        host::pose_map_samples(ns, st.stock_box, rot, st.pivot, ns("_POSE_MAP_SAMPLES"));
    const Corners rc = blank_corners(host::rotate_corners(ns, st.stock_box, rot, st.pivot));
    const double extent = py_max(rc.e.hi[0] - rc.e.lo[0], rc.e.hi[1] - rc.e.lo[1]);
    PyObject *gt = PyObject_RichCompare(samples.ptr(), py::int_(1).ptr(), Py_GT);
    if (!gt) throw py::error_already_set();
    double pitch = 0.0;
    if (truthy(py::reinterpret_steal<py::object>(gt))) {
        PyObject *less = PyNumber_Subtract(samples.ptr(), py::int_(1).ptr());
        if (!less) throw py::error_already_set();
        pitch = extent / to_float(py::reinterpret_steal<py::object>(less));
    }
    py::object err = host::pose_map_sampling_error(ns, pitch, o.attr("tilt_deg"));
    py::object increment = py_float(job.feed_plane_increment);
    PyObject *over = PyObject_RichCompare(err.ptr(), increment.ptr(), Py_GT);
    if (!over) throw py::error_already_set();
    if (truthy(py::reinterpret_steal<py::object>(over))) {
        st.feed_plane_unsafe_tilt += 1;
        return;
    }
    py::object heights = host::project_blank(ns, st.carrier, rot, st.pivot, st.stock_box,
                                             rotated.attr("bounds"), samples);
    const py::ssize_t before_n = py::len(kept);
    py::object pose_path = host::toolpath(ns, kept, host::tool_id(job.tool), "pose");
    const double clearance = to_float(job.safe_z);
    py::object planes = host::planes(ns, clearance, to_float(job.feed_plane_increment));
    py::object footprint = host::footprint_max(ns, heights, host::tool_diameter(job.tool) / 2.0);
    py::object fp = host::apply_feed_plane(ns, pose_path, planes, footprint);
    kept = fp.attr("segments");
    PyObject *ids = PyNumber_InPlaceOr(st.feed_plane_rapid_ids.ptr(),
                                       fp.attr("feed_plane_inserted").ptr());
    if (!ids) throw py::error_already_set();
    st.feed_plane_rapid_ids = py::reinterpret_steal<py::object>(ids);
    st.feed_plane_lowered += py::len(kept) - before_n;
}

// Carves the pose's kept moves (bridges and feed-plane rapids included) into the model.
void carve(const Ns &ns, State &st, py::handle o, py::handle kept) {
    py::object rot = pose_rotation(ns, o);
    py::object tips = host::tool_positions(ns, kept, rot, st.pivot, st.carrier_cell);
    if (truthy(tips)) host::carve_poses(st.carrier, tips, pose_axis(ns, o));
}

}  // namespace

void main_pass(const Ns &ns, const Job &job, State &st) {
    const py::ssize_t n = static_cast<py::ssize_t>(st.orientations.size());
    for (py::ssize_t idx = 0; idx < n; ++idx) {
        py::object o = st.orientations[idx];
        host::check_cancel(ns);
        py::str label;
        {
            Angles a = read_angles(o);
            label = pct("3+2 clearing %d/%d  (tilt %.0f, platter %.0f)",
                        py::make_tuple(idx + 1, n, a.tilt, a.platter));
        }
        host::report_progress(ns, label, idx, n, py::str("starting"));
        py::object rotated = posed_copy(ns, st, o);
        py::list cov, pose_residual;
        py::object pose_map = py::none(), actual_blank = py::none(), grid = py::none();
        Corners rc{};

        // the blank's extent in this pose
        if (!st.stock_box.is_none() && st.plan_carried) {
            py::object rot = pose_rotation(ns, o);
            grid = host::pose_grid(ns, st.stock_box, rot, st.pivot, rotated.attr("bounds"));
            rc = blank_corners(unpack(grid, 5)[4]);
            actual_blank = py::make_tuple(rc.e.lo[0], rc.e.lo[1], rc.e.hi[0], rc.e.hi[1]);
        }
        // what the carried model says is left, once it holds more than the whole blank
        if (!st.carrier.is_none() && st.plan_carried &&
            (idx > 0 || !job.incoming_stock.is_none())) {
            std::vector<py::object> g = unpack(grid, 5);
            py::object rot = pose_rotation(ns, o);
            pose_map = host::project(ns, st.carrier, rot, st.pivot, g[0], g[1], g[2], g[3]);
            const double radius = host::tool_radius(job.tool);
            const double z_bottom = to_float(pose_map.attr("z_bottom"));
            py::object px = pose_map.attr("x");
            py::object py_ = pose_map.attr("y");
            const double allowance = to_float(job.stock_to_leave);
            py::object part_mask = host::part_footprint(ns, rotated, px, py_,
                                                        allowance + host::tool_radius(job.tool));
            std::vector<py::object> split =
                unpack(host::split_residual(ns, pose_map, radius, z_bottom, part_mask), 2);
            pose_map = split[0];
            py::object left = split[1];
            if (truthy(left[py::str("islands")])) st.residual.append(island_row(o, left));
        }
        py::object stock_top = py::none();
        if (!actual_blank.is_none()) {
            if (!pose_map.is_none()) {
                stock_top = py_float(ns("np").attr("max")(pose_map.attr("z")));
            } else {
                if (rc.cols < 3)
                    broken_host("the stock model's blank corners",
                                py::str("rows without a z column"));
                stock_top = py::float_(rc.e.hi[2]);
            }
        }

        py::object tp = host::clear_pose(st.ad, rotated, job.tool, clear_settings(job, st), cov,
                                         pose_map, pose_residual, label, actual_blank, stock_top);

        for (py::handle item : pose_residual) st.residual.append(region_row(o, item));
        if (!st.carrier.is_none() && !st.owed_mask.is_none() && !pose_residual.empty()) {
            py::object rot = pose_rotation(ns, o);
            mark_owed(st, host::owed_from_regions(ns, st.carrier, rot, st.pivot, pose_residual));
        }

        const py::ssize_t start = static_cast<py::ssize_t>(st.segments.size());
        Filtered f = filter_pose(ns, job, st, tp.attr("segments"), o, rotated);
        py::object kept = f.kept;

        if (truthy(job.feed_plane) && !st.carrier.is_none() && !st.stock_box.is_none() &&
            !job.safe_z.is_none())
            host::swallow_ordinary(ns, [&] { feed_plane(ns, job, st, o, rotated, kept); });

        stamp_and_append(o, kept, st.segments);

        if (!st.carrier.is_none() && st.plan_carried) {
            if (!job.incoming_stock.is_none()) {
                carve(ns, st, o, kept);  // a continued model must not silently fall behind
            } else if (!host::swallow_ordinary(ns, [&] { carve(ns, st, o, kept); })) {
                st.carrier = py::none();
            }
        }

        st.per_orientation.append(pose_row(
            o, static_cast<py::ssize_t>(st.segments.size()) - start, f.dropped_into_fixture));
        st.total_dropped += f.dropped_into_fixture;
    }
}

}  // namespace rough
}  // namespace vt
