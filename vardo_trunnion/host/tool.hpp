// quenvel.config.tool: the cutting tool.
//   validate(tool): the tool's own check; it raises what it raises.
//   tool_id(tool) -> tool.id, as the host gave it.
//   tool_radius(tool) -> float(tool.radius), mm; tool_diameter(tool) -> float(tool.diameter), mm.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline void validate(py::handle tool) { tool.attr("validate")(); }
inline py::object tool_id(py::handle tool) { return tool.attr("id"); }
inline double tool_radius(py::handle tool) { return to_float(tool.attr("radius")); }
inline double tool_diameter(py::handle tool) { return to_float(tool.attr("diameter")); }

}  // namespace host
}  // namespace vt
