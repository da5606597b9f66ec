// Report values both strategies write the same way.
//   pivot_list(pivot) -> [float(c) for c in pivot], mm.
//   limit_value(limit) -> float(limit) when it tests true, else 0.0 (None and zero report 0.0;
//     a negative limit keeps its value).
//   deepest_value(d) -> None when nothing was measured (-inf), else round(d, 4), mm.
//   spindle_modelled(spindle) -> spindle is not None and getattr(spindle, "modelled", False).
#pragma once

#include "../pysem.hpp"

#include <cmath>

namespace vt {

inline py::list pivot_list(py::handle pivot) {
    py::list out;
    for (py::handle c : pivot) out.append(py_float(c));
    return out;
}

inline py::float_ limit_value(py::handle limit) {
    return py::float_(truthy(limit) ? to_float(limit) : 0.0);
}

inline py::object deepest_value(double d) {
    if (std::isinf(d) && d < 0) return py::none();
    return py::module_::import("builtins").attr("round")(d, 4);
}

inline bool spindle_modelled(py::handle spindle) {
    return !spindle.is_none() && truthy(getattr_or(spindle, "modelled", py::bool_(false)));
}

}  // namespace vt
