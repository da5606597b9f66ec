// quenvel.trunnion (`_trunnion`): the pose and the tool axis.
//   tool_axis_object(ns, tilt_deg, platter_deg) -> the host's array, unchanged (what the spindle
//     check and the carving are handed).
//   tool_axis(ns, tilt_deg, platter_deg) -> machine +Z in part coordinates as three doubles; a
//     host answer that is not three numbers is a broken contract (RuntimeError).
//   pose_matrix(tilt_deg, platter_deg, pivot) -> the host's 4x4 pose about the pivot, imported
//     from quenvel.trunnion on every call.
// Angles degrees, pivot mm in the work frame.
#pragma once

#include "../pysem.hpp"
#include "../setup/rotation.hpp"

namespace vt {
namespace host {

inline py::object tool_axis_object(const Ns &ns, py::handle tilt_deg, py::handle platter_deg) {
    return ns("_trunnion").attr("tool_axis_in_part_frame")(tilt_deg, platter_deg);
}

inline Vec3 tool_axis(const Ns &ns, py::handle tilt_deg, py::handle platter_deg) {
    py::object axis = tool_axis_object(ns, tilt_deg, platter_deg);
    f64array a = as_f64(axis);
    if (a.size() != 3)
        broken_host("the trunnion's tool_axis_in_part_frame",
                    pct("%d numbers; it must give three", py::make_tuple(a.size())));
    const double *p = a.data();
    return {p[0], p[1], p[2]};
}

inline py::object pose_matrix(py::handle tilt_deg, py::handle platter_deg, py::handle pivot) {
    return import_from("quenvel.trunnion", "pose_matrix")(tilt_deg, platter_deg, pivot);
}

}  // namespace host
}  // namespace vt
