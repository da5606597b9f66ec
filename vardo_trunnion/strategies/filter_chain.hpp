// The drop filters that every pose of both strategies runs, one after the other: below work zero,
// depth into the part (its envelope built once for the pose, the deepest surviving cut measured
// on what that filter kept, before the spindle filter) and the spindle stack. Each strategy puts
// the faceplate filter where its own order wants it.
//   depth_and_spindle(ns, moves, o, rotated, filters) -> the kept moves (a new list of the same
//     objects, bridges inserted), the three counts of moves dropped and the pose's deepest cut
//     into the part in mm (-inf when nothing was measured).
// `rotated` is the posed mesh (pose frame), `filters.mesh` the seated one (work frame).
#pragma once

#include "../calls.hpp"
#include "../pysem.hpp"

namespace vt {

struct PoseFilters {
    py::handle pivot, mesh, tool, max_z_depth, max_depth_into_part, spindle, spindle_margin,
        safe_z;
};

struct DepthSpindle {
    py::object kept;
    py::ssize_t below_z, into_part, spindle;
    double deepest;
};

inline DepthSpindle depth_and_spindle(const Ns &ns, py::handle moves, py::handle o,
                                      py::handle rotated, const PoseFilters &f) {
    own::FilterResult below = own::drop_below_z(ns, moves, f.max_z_depth, f.safe_z);
    py::object env = own::pose_envelope(ns, rotated, f.max_depth_into_part);
    own::FilterResult deep =
        own::drop_too_deep(ns, below.kept, env, f.max_depth_into_part, f.safe_z);
    const double deepest = own::deepest_kept(ns, deep.kept, env);
    own::FilterResult sp = own::drop_spindle_collisions(ns, deep.kept, o, f.pivot, f.mesh, f.tool,
                                                        f.spindle, f.spindle_margin, f.safe_z);
    return {sp.kept, below.dropped, deep.dropped, sp.dropped, deepest};
}

}  // namespace vt
