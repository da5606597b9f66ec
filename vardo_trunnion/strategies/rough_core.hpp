// Plain numbers of the roughing strategy.
//   target_edge(stepdown, radius) -> the voxel edge asked of a new stock model, mm: a third of
//     the depth of cut, at most half the tool radius, never below 0.25 (Python's min and max).
//   corner_extent(rows (n, cols), n, cols) -> least and greatest of each of the first
//     min(cols, 3) columns; a NaN in a column makes both of its values NaN (the array library's
//     min and max). n >= 1.
//   narrow_owed(owed (n,), solid (n,), n) -> owed &= solid in place; the owed voxels left.
//   narrow_owed_grid(owed (i*j*k,), grid, solid) -> the same against `voxel > 0` of the stock
//     model's grid read in place (owed in C order over the grid's dims).
//   owed_volume(cells, cell) -> float(cells) * cell ** 3, mm^3.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "../filters/voxel_grid.hpp"

namespace vt {

inline double py_min(double a, double b) { return b < a ? b : a; }
inline double py_max(double a, double b) { return b > a ? b : a; }

inline double target_edge(double stepdown, double radius) {
    return py_max(py_min(stepdown / 3.0, radius / 2.0), 0.25);
}

struct CornerExtent {
    double lo[3], hi[3];
};

inline CornerExtent corner_extent(const double *rows, std::ptrdiff_t n, std::ptrdiff_t cols) {
    CornerExtent e{};
    const std::ptrdiff_t used = cols < 3 ? cols : 3;
    for (std::ptrdiff_t c = 0; c < used; ++c) {
        double lo = rows[c], hi = rows[c];
        for (std::ptrdiff_t r = 1; r < n && !std::isnan(lo); ++r) {
            const double v = rows[r * cols + c];
            if (std::isnan(v)) {
                lo = hi = v;
            } else {
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
        }
        e.lo[c] = lo;
        e.hi[c] = hi;
    }
    return e;
}

inline std::int64_t narrow_owed(bool *owed, const bool *solid, std::size_t n) {
    std::int64_t left = 0;
    for (std::size_t i = 0; i < n; ++i) {
        owed[i] = owed[i] && solid[i];
        left += owed[i];
    }
    return left;
}

template <class Solid>
std::int64_t narrow_owed_grid(bool *owed, const VoxelGrid &g, Solid solid) {
    std::int64_t left = 0;
    bool *p = owed;
    for (std::int64_t i = 0; i < g.dim[0]; ++i)
        for (std::int64_t j = 0; j < g.dim[1]; ++j)
            for (std::int64_t k = 0; k < g.dim[2]; ++k, ++p) {
                *p = *p && solid(voxel_at(g, i, j, k));
                left += *p;
            }
    return left;
}

inline double owed_volume(std::int64_t cells, double cell) {
    return static_cast<double>(cells) * std::pow(cell, 3.0);
}

}  // namespace vt
