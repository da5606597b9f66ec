// The state one trunnion_adaptive call shares between its stages: set up (adaptive.cpp), the
// main pass over the orientations (adaptive_pass.cpp), the residual rounds (adaptive_rounds.cpp)
// and the result (adaptive.cpp). Nothing outlives the call but what the result hands on.
#pragma once

#include "../host/adaptive.hpp"
#include "../pysem.hpp"
#include "rough_core.hpp"

#include <limits>

namespace vt {
namespace rough {

// The call's arguments, as bound.
struct Job {
    py::object mesh, tool, orientations, pivot, face_to_pivot, stock, part_offset, stepdown,
        stock_to_leave, stepover_pct, max_engagement_deg, safe_z, tilt_limit_deg, fixture_radius,
        stock_xy, carry_stock, incoming_stock, feed_plane, feed_plane_increment, max_z_depth,
        max_depth_into_part, spindle, spindle_margin;
};

struct State {
    // set up once
    py::list orientations;
    py::object ad;         // the host's adaptive module
    py::object mesh;       // the seated copy, work frame
    py::object pivot;      // the pivot in use
    py::object stock_box;  // (x0, y0, z0, x1, y1, z1) or None
    py::object stock_xy;   // in use, or None
    py::object stock_setup;
    bool plan_carried = false, want_carrier = false;

    // filled by the passes
    py::list segments, per_orientation, residual;
    py::object feed_plane_rapid_ids = py::set();  // identities of the feed plane's rapids
    py::ssize_t total_dropped = 0, feed_plane_lowered = 0, feed_plane_unsafe_tilt = 0,
                dropped_below_z = 0, dropped_into_part = 0, dropped_spindle = 0;
    double deepest_into_part = -std::numeric_limits<double>::infinity();
    py::object carrier = py::none();  // the carried stock model, or None
    double carrier_cell = 0.0;
    py::object owed_mask = py::none();  // bool grid of occ's shape, or None
};

void main_pass(const Ns &ns, const Job &job, State &st);
void residual_rounds(const Ns &ns, const Job &job, State &st);

// Shared by both passes.
// The four drop filters in this strategy's order over one pose's moves; the below-zero, into-part
// and spindle counts and the deepest cut enter the totals. Returns the kept moves and the
// faceplate filter's count.
struct Filtered {
    py::object kept;
    py::ssize_t dropped_into_fixture;
};
Filtered filter_pose(const Ns &ns, const Job &job, State &st, py::handle moves, py::handle o,
                     py::handle rotated);
// `_rotation(o.tilt_deg, o.platter_deg)`; `_transform` of the pose applied to a copy of the
// seated mesh; the tool axis of the pose.
py::object pose_rotation(const Ns &ns, py::handle o);
py::object posed_copy(const Ns &ns, const State &st, py::handle o);
py::object pose_axis(const Ns &ns, py::handle o);
// stepdown, stock_to_leave, stepover_pct, safe_z, stock_xy, max_engagement_deg as the clearing
// takes them: float(...) where it converts, stock_xy a tuple when it tests true, else None.
host::ClearSettings clear_settings(const Job &job, const State &st);
// {"orientation": o.as_tuple(), "segments": segments, "dropped_into_fixture": dropped}
py::dict pose_row(py::handle o, py::ssize_t segments, py::ssize_t dropped);
// The blank's corners rotated into a pose (rows x, y, z; at least x and y), as least and greatest
// per column.
struct Corners {
    CornerExtent e;
    py::ssize_t cols;
};
Corners blank_corners(py::handle rc);
// `owed_mask &= (carrier.occ > 0)`; returns the owed voxels left.
std::int64_t narrow_owed_mask(State &st);

}  // namespace rough
}  // namespace vt
