// The finish-stock march: how far material reaches above each tip of one pose along its tool axis.
//   march_depths(grid, tips, ax, origin, cell, steps, depth, poll) -> false, having done nothing,
//     when the grid's element type has no voxel test; otherwise true with, for each tip p,
//     depth[i] = the largest k * cell (mm), 1 <= k <= steps, at which the sample
//     p + ax * (k * cell) lies in an existing solid voxel, floor((sample - origin) / cell) per
//     axis; 0.0 when no sample does.
//   tips: n tips in the work frame by coordinate, mm; ax: the pose's unit tool axis; origin: the
//   work position of voxel (0, 0, 0), mm; cell > 0: the voxel edge, mm; steps >= 0: K.
//   poll() runs exactly K times: the first before any lookup, the others spread evenly over the
//   pose's lookups. An exception from poll() leaves the call at once, depth incomplete.
// Every value is computed as written above (no running sum), so the depths are those of a march
// that looks up every step of every tip; only steps that can lie in the grid are looked up.
#pragma once

#include "voxel_grid.hpp"

#include <array>
#include <cstddef>
#include <functional>

namespace vt {

struct MarchTips {
    const double *x, *y, *z;
    std::size_t n;
};

bool march_depths(const VoxelGrid &grid, const MarchTips &tips, const std::array<double, 3> &ax,
                  const std::array<double, 3> &origin, double cell, long long steps, double *depth,
                  const std::function<void()> &poll);

}  // namespace vt
