// quenvel.depth (`_depthmod`): the upper envelope of a posed mesh.
//   upper_envelope(ns, rotated_mesh) -> the host's envelope object.
//   envelope_depth(envelope, tips (N, 3)) -> (N,) float64, mm below the outside edge, NaN where
//     a column has no surface.
//   envelope_over(envelope, tips (N, 3), limit) -> the host's flags, one truth value per tip.
// Tips mm in the pose frame.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline py::object upper_envelope(const Ns &ns, py::handle rotated_mesh) {
    return ns("_depthmod").attr("upper_envelope")(rotated_mesh);
}

inline f64array envelope_depth(py::handle envelope, py::handle tips) {
    return as_f64(envelope.attr("depth")(tips));
}

inline py::object envelope_over(py::handle envelope, py::handle tips, py::handle limit) {
    return envelope.attr("over")(tips, limit);
}

}  // namespace host
}  // namespace vt
