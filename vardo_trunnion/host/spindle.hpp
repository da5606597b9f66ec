// quenvel.spindle (`_spindle`): the spindle-stack clearance test.
//   spindle_modelled(profile) -> false for None or a profile whose `modelled` (default False)
//     tests false.
//   spindle_clears(ns, mesh, tip, axis, tool, profile, margin) -> bool(clears(...)): the tip (3,)
//     in the work frame, mm; axis the host's tool axis as it gave it; margin mm.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline bool spindle_modelled(py::handle profile) {
    return !profile.is_none() && truthy(getattr_or(profile, "modelled", py::bool_(false)));
}

inline bool spindle_clears(const Ns &ns, py::handle mesh, py::handle tip, py::handle axis,
                           py::handle tool, py::handle profile, py::handle margin) {
    py::object clears = getattr_fast(ns(VT_NAME("_spindle")), VT_NAME("clears"));
    return truthy(clears(mesh, tip, axis, tool, profile, margin));
}

}  // namespace host
}  // namespace vt
