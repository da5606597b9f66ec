// quenvel.kernel.base / quenvel.kernel.raycast: the drop-cutter kernel.
//   default_kernel(ns) -> RaycastDropCutter(), the kernel a finish uses when none is given.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline py::object default_kernel(const Ns &ns) { return ns("RaycastDropCutter")(); }

}  // namespace host
}  // namespace vt
