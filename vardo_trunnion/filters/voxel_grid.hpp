// The carried stock model's occupancy grid, read in place whatever its element type and layout.
//   VoxelGrid: data pointer, dims (i, j, k), byte strides (any sign), element kind ('b' bool,
//     'u' unsigned, 'i' signed, 'f' IEEE float), element size in bytes, byte order. Never copied.
//   with_solid(grid, f) -> false for an element type no voxel test exists for; otherwise calls
//     f(solid) once, solid(p) being `voxel > 0` for the element at p (read unaligned, swapped
//     for a foreign byte order; a NaN is not above 0), and returns true.
//   voxel_at(grid, i, j, k) -> the address of voxel (i, j, k), 0 <= index < dim.
// Glue (below the core): voxel_grid(occ) views a three-dimensional NumPy array;
// require_voxel_test(occ, grid) raises TypeError for an element type that holds neither booleans
// nor numbers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vt {

struct VoxelGrid {
    const char *data;
    std::int64_t dim[3];
    std::int64_t stride[3];  // bytes
    char kind;
    std::int64_t itemsize;
    bool swap;  // foreign byte order
};

inline const char *voxel_at(const VoxelGrid &g, std::int64_t i, std::int64_t j, std::int64_t k) {
    return g.data + i * g.stride[0] + j * g.stride[1] + k * g.stride[2];
}

// `voxel > 0` for one element type.
template <class T, bool Swap>
struct Solid {
    bool operator()(const char *p) const {
        unsigned char b[sizeof(T)];
        std::memcpy(b, p, sizeof(T));
        if (Swap) std::reverse(b, b + sizeof(T));
        T v;
        std::memcpy(&v, b, sizeof(T));
        return v > T(0);
    }
};

// IEEE half: above 0 when the sign is clear, the value is not zero and not NaN.
template <bool Swap>
struct SolidHalf {
    bool operator()(const char *p) const {
        unsigned char b[2];
        std::memcpy(b, p, 2);
        if (Swap) std::swap(b[0], b[1]);
        std::uint16_t h;
        std::memcpy(&h, b, 2);
        const bool nan = (h & 0x7c00u) == 0x7c00u && (h & 0x03ffu) != 0;
        return !(h & 0x8000u) && (h & 0x7fffu) != 0 && !nan;
    }
};

namespace detail {
template <bool Swap, class F>
bool with_solid_order(char kind, std::int64_t size, F &&f) {
    switch (kind) {
    case 'b':
    case 'u':
        if (size == 1) return f(Solid<std::uint8_t, false>{}), true;
        if (size == 2) return f(Solid<std::uint16_t, Swap>{}), true;
        if (size == 4) return f(Solid<std::uint32_t, Swap>{}), true;
        if (size == 8) return f(Solid<std::uint64_t, Swap>{}), true;
        return false;
    case 'i':
        if (size == 1) return f(Solid<std::int8_t, false>{}), true;
        if (size == 2) return f(Solid<std::int16_t, Swap>{}), true;
        if (size == 4) return f(Solid<std::int32_t, Swap>{}), true;
        if (size == 8) return f(Solid<std::int64_t, Swap>{}), true;
        return false;
    case 'f':
        if (size == 2) return f(SolidHalf<Swap>{}), true;
        if (size == 4) return f(Solid<float, Swap>{}), true;
        if (size == 8) return f(Solid<double, Swap>{}), true;
        if (!Swap && size == static_cast<std::int64_t>(sizeof(long double)))
            return f(Solid<long double, false>{}), true;
        return false;
    default:
        return false;
    }
}
}  // namespace detail

template <class F>
bool with_solid(const VoxelGrid &g, F &&f) {
    return g.swap ? detail::with_solid_order<true>(g.kind, g.itemsize, f)
                  : detail::with_solid_order<false>(g.kind, g.itemsize, f);
}

}  // namespace vt

// ---- glue: a NumPy array as a VoxelGrid ---------------------------------------------------------

#include "../pysem.hpp"

namespace vt {

// occ must be three-dimensional (the caller checks); the view borrows occ's buffer, so occ must
// outlive it.
inline VoxelGrid voxel_grid(const py::array &occ) {
    const py::dtype dt = occ.dtype();
    return {static_cast<const char *>(occ.data()),
            {occ.shape(0), occ.shape(1), occ.shape(2)},
            {occ.strides(0), occ.strides(1), occ.strides(2)},
            dt.kind(),
            dt.itemsize(),
            !truthy(dt.attr("isnative"))};
}

// TypeError unless occ's element type has a voxel test.
inline void require_voxel_test(const py::array &occ, const VoxelGrid &g) {
    if (with_solid(g, [](auto) {})) return;
    PyErr_SetObject(PyExc_TypeError,
                    pct("the stock model's occupancy grid must hold booleans or numbers, got "
                        "dtype %s",
                        py::make_tuple(occ.dtype()))
                        .ptr());
    throw py::error_already_set();
}

}  // namespace vt
