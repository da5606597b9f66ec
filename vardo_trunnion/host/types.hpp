// quenvel.toolpath.types: moves and toolpaths (`MoveType`, `Segment`, `Toolpath`, bound at load).
//   rapid(ns), feed(ns) -> MoveType.RAPID, MoveType.FEED (compared by value, never by identity).
//   bridge_rapid(ns, x, y, z, c_deg, b_deg) -> Segment(x, y, z, c_deg, MoveType.RAPID, b_deg=b_deg)
//   link_segment(ns, x, y, z, c_deg, b_deg, move) -> Segment(x, y, z, c_deg=, b_deg=, move=)
//   toolpath(ns, segments, tool_id, name) -> Toolpath(segments, tool_id, name)
// Coordinates mm in the work frame of the move's pose; angles degrees.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline py::object rapid(const Ns &ns) {
    return getattr_fast(ns(VT_NAME("MoveType")), VT_NAME("RAPID"));
}
inline py::object feed(const Ns &ns) {
    return getattr_fast(ns(VT_NAME("MoveType")), VT_NAME("FEED"));
}

inline py::object bridge_rapid(const Ns &ns, py::handle x, py::handle y, py::handle z,
                               py::handle c_deg, py::handle b_deg) {
    py::object segment = ns("Segment");
    return segment(x, y, z, c_deg, rapid(ns), py::arg("b_deg") = b_deg);
}

inline py::object link_segment(const Ns &ns, py::handle x, py::handle y, py::handle z,
                               py::handle c_deg, py::handle b_deg, py::handle move) {
    py::object segment = ns("Segment");
    return segment(x, y, z, py::arg("c_deg") = c_deg, py::arg("b_deg") = b_deg,
                   py::arg("move") = move);
}

inline py::object toolpath(const Ns &ns, py::handle segments, py::handle tool_id,
                           const char *name) {
    return ns("Toolpath")(segments, tool_id, name);
}

}  // namespace host
}  // namespace vt
