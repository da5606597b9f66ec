// What both strategies write the same way into their results.
//   stamp_and_append(o, kept, segments): `c_deg` = o.platter_deg, then `b_deg` = o.tilt_deg, on
//     every kept move (the host's objects, in place), each appended to segments.
//   pivot_list(pivot) -> [float(c) for c in pivot], mm.
//   limit_value(limit) -> float(limit) when it tests true, else 0.0 (None and zero report 0.0;
//     a negative limit keeps its value).
//   deepest_value(d) -> None when nothing was measured (-inf), else round(d, 4), mm.
#pragma once

#include "../pysem.hpp"

#include <cmath>

namespace vt {

inline void stamp_and_append(py::handle o, py::handle kept, py::list &segments) {
    for (py::handle s : kept) {
        py::object platter = getattr_fast(o, VT_NAME("platter_deg"));
        if (PyObject_SetAttr(s.ptr(), VT_NAME("c_deg"), platter.ptr()) < 0)
            throw py::error_already_set();
        py::object tilt = getattr_fast(o, VT_NAME("tilt_deg"));
        if (PyObject_SetAttr(s.ptr(), VT_NAME("b_deg"), tilt.ptr()) < 0)
            throw py::error_already_set();
        segments.append(s);
    }
}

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

}  // namespace vt
