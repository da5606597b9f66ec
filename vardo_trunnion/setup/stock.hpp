// Reading the host's stock description and a mesh's bounds.
//   read_stock(stock) -> the description as a map, or {} when it tests false (no blank).
//   stock_is_round(s) -> str(s.get("kind", "box")) == "round".
//   read_size(s, key) -> float(s.get(key) or 0.0), mm; NaN or +inf refused as "stock['<key>']".
//   refuse_nonfinite_stock(stock): the same refusal up front, for every size the description's
//     kind reads (x, y, z of a box; diameter, length of a round bar); a description that is not a
//     map passes, to fail where it is read.
//   stock_height_mm(stock) -> the blank's height above the faceplate, mm.
//   mesh_bounds(mesh) -> lo[3], hi[3] from `lo, hi = mesh.bounds`, mm.
//   face_normals(mesh) -> (F, 3) float64 C-contiguous unit normals, refused when not F x 3.
#pragma once

#include "../pysem.hpp"
#include "rotation.hpp"

namespace vt {

struct Bounds {
    std::array<double, 3> lo, hi;
};

py::object read_stock(py::handle stock);
bool stock_is_round(py::handle s);
double read_size(py::handle s, const char *key);
void refuse_nonfinite_stock(py::handle stock);
double stock_height_mm(py::handle stock);
Bounds mesh_bounds(py::handle mesh);
double part_height_mm(const Bounds &b);
f64array face_normals(py::handle mesh);

// max(0, part_height + offset_z - stock_height), 0.0 without a blank (stock_height <= 0); mm.
double shortfall_mm(double part_height, double offset_z, double stock_height);

// Seating in plain numbers: the translation that puts the part's footprint centre on the platter
// axis and its underside on the faceplate (Z = -stock_height), the work pivot, and the blank box
// (x0, y0, z0, x1, y1, z1) with top 0.0. All mm.
struct Seating {
    Vec3 shift;
    Vec3 pivot;
};
Seating seating(const Bounds &part, double stock_height, double face_to_pivot);
std::array<double, 6> blank_box(bool round, double x, double y, double diameter,
                                double stock_height);

}  // namespace vt
