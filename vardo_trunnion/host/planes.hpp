// quenvel.toolpath.planes (`_planes`): the feed plane.
//   planes(ns, clearance, feed_increment) -> Planes(clearance=, feed_increment=), mm.
//   apply_feed_plane(ns, toolpath, planes, footprint) -> the host's result (`segments`: the
//     pose's moves with rapids lowered onto the feed plane; `feed_plane_inserted`: identities of
//     the rapids it inserted). The caller states that the plane was proved to lie above the
//     uncut blank (proved_above_blank=True), so the host may mark those rapids verified.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline py::object planes(const Ns &ns, double clearance, double feed_increment) {
    return ns("_planes").attr("Planes")(py::arg("clearance") = clearance,
                                        py::arg("feed_increment") = feed_increment);
}
inline py::object apply_feed_plane(const Ns &ns, py::handle toolpath, py::handle planes,
                                   py::handle footprint) {
    return ns("_planes").attr("apply_feed_plane")(toolpath, planes, footprint,
                                                  py::arg("proved_above_blank") = true);
}

}  // namespace host
}  // namespace vt
