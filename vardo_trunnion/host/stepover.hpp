// quenvel.strategy.stepover: `resolve_stepover(tool, scallop_height, stepover_pct)`.
//   resolve_stepover(ns, tool, scallop_height, stepover_pct) -> float(the raster stepover), mm.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline double resolve_stepover(const Ns &ns, py::handle tool, py::handle scallop_height,
                               py::handle stepover_pct) {
    return to_float(ns("resolve_stepover")(tool, scallop_height, stepover_pct));
}

}  // namespace host
}  // namespace vt
