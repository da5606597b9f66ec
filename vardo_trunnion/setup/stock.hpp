// Reading the host's stock description and a mesh's bounds.
//   read_stock(stock) -> the description as a map, or {} when it tests false (no blank).
//   stock_is_round(s) -> str(s.get("kind", "box")) == "round".
//   read_size(s, key) -> float(s.get(key) or 0.0), mm.
//   stock_height_mm(stock) -> the blank's height above the faceplate, mm.
//   mesh_bounds(mesh) -> lo[3], hi[3] from `lo, hi = mesh.bounds`, mm.
//   face_normals(mesh) -> (F, 3) float64 C-contiguous unit normals, refused when not F x 3.
#pragma once

#include "../pysem.hpp"

namespace vt {

struct Bounds {
    std::array<double, 3> lo, hi;
};

py::object read_stock(py::handle stock);
bool stock_is_round(py::handle s);
double read_size(py::handle s, const char *key);
double stock_height_mm(py::handle stock);
Bounds mesh_bounds(py::handle mesh);
double part_height_mm(const Bounds &b);
f64array face_normals(py::handle mesh);

}  // namespace vt
