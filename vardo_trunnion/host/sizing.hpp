// quenvel.stock.sizing: the automatic near-net blank.
//   near_net_box(ns, mesh, margin, top_margin) -> the host's stock description for the part:
//     `near_net_box` imported on every call; top_margin None takes the module's
//     AUTO_TOP_ALLOWANCE, read now; margins mm, passed on unchanged.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline py::object near_net_box(const Ns &ns, py::handle mesh, py::handle margin,
                               py::handle top_margin) {
    py::object fn = import_from("quenvel.stock.sizing", "near_net_box");
    py::object top = top_margin.is_none() ? ns("AUTO_TOP_ALLOWANCE")
                                          : py::reinterpret_borrow<py::object>(top_margin);
    return fn(mesh, margin, top);
}

}  // namespace host
}  // namespace vt
