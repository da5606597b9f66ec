// quenvel.strategy.threeaxis (`_ta`): the height map and the finishing raster of one pose.
//   build_xy_heightmap(ns, rotated, tool, nx, ny, kernel) -> the host's HeightMap (x, y, z) of the
//     posed part, nx by ny columns.
//   height_map(ns, x, y, z) -> HeightMap(x=, y=, z=).
//   finish_raster(ns, rotated, tool, scallop_height, nx, safe_z, hmap, kernel, stepover_pct)
//     -> the host's Toolpath of the raster over hmap; NaN columns stay uncut.
// Lengths mm in the pose frame; every value passed on as the caller gave it.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline py::object build_xy_heightmap(const Ns &ns, py::handle rotated, py::handle tool,
                                     py::handle nx, py::handle ny, py::handle kernel) {
    return ns("_ta").attr("build_xy_heightmap")(rotated, tool, py::arg("nx") = nx,
                                                py::arg("ny") = ny, py::arg("kernel") = kernel);
}

inline py::object height_map(const Ns &ns, py::handle x, py::handle y, py::handle z) {
    return ns("_ta").attr("HeightMap")(py::arg("x") = x, py::arg("y") = y, py::arg("z") = z);
}

inline py::object finish_raster(const Ns &ns, py::handle rotated, py::handle tool,
                                py::handle scallop_height, py::handle nx, py::handle safe_z,
                                py::handle hmap, py::handle kernel, py::handle stepover_pct) {
    return ns("_ta").attr("finish_raster")(
        rotated, tool, py::arg("scallop_height") = scallop_height, py::arg("nx") = nx,
        py::arg("safe_z") = safe_z, py::arg("hmap") = hmap, py::arg("kernel") = kernel,
        py::arg("stepover_pct") = stepover_pct);
}

}  // namespace host
}  // namespace vt
