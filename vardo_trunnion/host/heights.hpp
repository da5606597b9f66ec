// quenvel.toolpath.heights (`_heights`): height grids.
//   footprint_max(ns, heights, radius) -> the heights at their largest over a disc of radius mm
//     about each sample (the host's object, handed on unchanged).
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline py::object footprint_max(const Ns &ns, py::handle heights, double radius) {
    return ns("_heights").attr("footprint_max")(heights, radius);
}

}  // namespace host
}  // namespace vt
