// quenvel.stock.carried (`_carried`): views of the carried stock model in one pose. R is the
// pose's 3x3 rotation (`_rotation`), pivot the work pivot; lengths mm in the pose frame.
//   pose_grid(stock_box, R, pivot, bounds) -> (xs, ys, z_top, z_bottom, rc): sample positions,
//     top and bottom heights, and the blank's corners rotated into the pose (rows x, y, z).
//   project(carrier, R, pivot, xs, ys, z_top, z_bottom) -> the stock map (x, y, z, z_bottom) of
//     what is left; project_owed(...) the same restricted to the owed voxels (`only`), with `cut`.
//   part_footprint(rotated, x, y, offset) -> the mask of the part grown by offset.
//   split_residual(map, radius, z_bottom, part_mask) -> (map to clear, {"islands": ...}).
//   owed_from_regions(carrier, R, pivot, regions) -> bool grid of occ's shape.
//   pose_map_samples(stock_box, R, pivot, min_samples) -> the sample count across the blank.
//   rotate_corners(stock_box, R, pivot) -> the blank's corners in the pose (rows x, y, z).
//   pose_map_sampling_error(pitch, tilt_deg) -> mm.
//   project_blank(carrier, R, pivot, stock_box, bounds, samples) -> stock heights in the pose.
//   tool_positions(kept, R, pivot, cell) -> what carve_poses takes; false when nothing to carve.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline py::object carried(const Ns &ns) { return ns("_carried"); }

inline py::object pose_grid(const Ns &ns, py::handle stock_box, py::handle R, py::handle pivot,
                            py::handle bounds) {
    return carried(ns).attr("pose_grid")(stock_box, R, pivot, bounds);
}
inline py::object project(const Ns &ns, py::handle carrier, py::handle R, py::handle pivot,
                          py::handle xs, py::handle ys, py::handle z_top, py::handle z_bottom) {
    return carried(ns).attr("project")(carrier, R, pivot, xs, ys, py::arg("z_top") = z_top,
                                       py::arg("z_bottom") = z_bottom);
}
inline py::object project_owed(const Ns &ns, py::handle carrier, py::handle R, py::handle pivot,
                               py::handle xs, py::handle ys, py::handle z_top, py::handle z_bottom,
                               py::handle owed) {
    return carried(ns).attr("project")(carrier, R, pivot, xs, ys, py::arg("z_top") = z_top,
                                       py::arg("z_bottom") = z_bottom, py::arg("only") = owed);
}
inline py::object part_footprint(const Ns &ns, py::handle rotated, py::handle x, py::handle y,
                                 double offset) {
    return carried(ns).attr("part_footprint")(rotated, x, y, offset);
}
inline py::object split_residual(const Ns &ns, py::handle map, double radius, double z_bottom,
                                 py::handle part_mask) {
    return carried(ns).attr("split_residual")(map, radius, z_bottom,
                                              py::arg("part_mask") = part_mask);
}
inline py::object owed_from_regions(const Ns &ns, py::handle carrier, py::handle R,
                                    py::handle pivot, py::handle regions) {
    return carried(ns).attr("owed_from_regions")(carrier, R, pivot, regions);
}
inline py::object pose_map_samples(const Ns &ns, py::handle stock_box, py::handle R,
                                   py::handle pivot, py::handle min_samples) {
    return carried(ns).attr("pose_map_samples")(stock_box, R, pivot,
                                                py::arg("min_samples") = min_samples);
}
inline py::object rotate_corners(const Ns &ns, py::handle stock_box, py::handle R,
                                 py::handle pivot) {
    return carried(ns).attr("_rotate_corners")(stock_box, R, pivot);
}
inline py::object pose_map_sampling_error(const Ns &ns, double pitch, py::handle tilt_deg) {
    return carried(ns).attr("pose_map_sampling_error")(pitch, tilt_deg);
}
inline py::object project_blank(const Ns &ns, py::handle carrier, py::handle R, py::handle pivot,
                                py::handle stock_box, py::handle bounds, py::handle samples) {
    return carried(ns).attr("project_blank")(carrier, R, pivot, stock_box, bounds,
                                             py::arg("samples") = samples);
}
inline py::object tool_positions(const Ns &ns, py::handle kept, py::handle R, py::handle pivot,
                                 double cell) {
    return carried(ns).attr("tool_positions")(kept, R, pivot, cell);
}

}  // namespace host
}  // namespace vt
