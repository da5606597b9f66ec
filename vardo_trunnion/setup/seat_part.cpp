// Seating and the work datum.
//   seat_part(mesh, stock, face_to_pivot, part_offset) -> (seated mesh copy, pivot_work (3,),
//     stock box (x0, y0, z0, x1, y1, z1) or None); X0 Y0 on the platter axis, Z0 the stock top.
//   default_pivot(mesh, face_to_pivot) -> (3,) pivot in part coordinates, mm.
// A blank size, face_to_pivot or part_offset item that is NaN or +inf is refused.
#include "stock.hpp"

#include "../bindings.hpp"
#include "../calls.hpp"

namespace vt {

Seating seating(const Bounds &b, double h, double face_to_pivot) {
    return {{-(b.lo[0] + b.hi[0]) / 2.0, -(b.lo[1] + b.hi[1]) / 2.0, -b.lo[2] - h},
            {0.0, 0.0, -(h + face_to_pivot)}};
}

std::array<double, 6> blank_box(bool round, double x, double y, double diameter, double h) {
    if (round) {
        const double r = diameter / 2.0;
        return {-r, -r, -h, r, r, 0.0};
    }
    const double sx = x / 2.0, sy = y / 2.0;
    return {-sx, -sy, -h, sx, sy, 0.0};
}

namespace {

py::object stock_box(py::handle stock, double h) {
    if (!truthy(stock)) return py::none();
    const bool round = stock_is_round(stock);
    const std::array<double, 6> box =
        round ? blank_box(true, 0.0, 0.0, read_size(stock, "diameter"), h)
              : blank_box(false, read_size(stock, "x"), read_size(stock, "y"), 0.0, h);
    return py::make_tuple(box[0], box[1], box[2], box[3], box[4], box[5]);
}

py::object zero_offset() { return py::make_tuple(0.0, 0.0, 0.0); }

}  // namespace

void def_seat_part(py::module_ &m, const Ns &ns) {
    define(m,
           Signature{"seat_part",
                     {arg("mesh"), arg("stock", nullptr, py::none()),
                      arg("face_to_pivot", nullptr, ns("DEFAULT_FACE_TO_PIVOT")),
                      arg("part_offset", nullptr, zero_offset())},
                     nullptr,
                     "Seat a copy of the part in its blank: returns (seated mesh, pivot_work, "
                     "stock box or None) in work coordinates, mm. face_to_pivot is the fixture "
                     "face to pivot distance and part_offset the (x, y, z) shift inside the "
                     "blank, mm."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle mesh = a[0], stock = a[1], face_to_pivot = a[2], part_offset = a[3];
               refuse_nonfinite_stock(stock);
               refuse_nonfinite("face_to_pivot", face_to_pivot);
               refuse_nonfinite_items("part_offset", part_offset);
               const double h = own::stock_height(ns, stock);
               const Bounds b = mesh_bounds(mesh);
               // shift + part_offset as the array library adds them, so a malformed offset
               // fails as it would there
               const Seating seat = seating(b, h, 0.0);
               py::object np = ns("np");
               py::object shift = array3(seat.shift);
               shift = shift + np.attr("asarray")(part_offset, py::arg("dtype") = np.attr("float64"));
               py::object seated = mesh.attr("copy")();
               seated.attr("apply_translation")(shift);
               const Vec3 pivot = seating(b, h, to_float(face_to_pivot)).pivot;
               return py::make_tuple(seated, array3(pivot), stock_box(stock, h));
           });
}

void def_default_pivot(py::module_ &m, const Ns &ns) {
    define(m,
           Signature{"default_pivot",
                     {arg("mesh"), arg("face_to_pivot", nullptr, ns("DEFAULT_FACE_TO_PIVOT"))},
                     nullptr,
                     "The pivot in part coordinates, mm, for a part standing on the fixture "
                     "face: below the middle of its footprint, face_to_pivot mm under its "
                     "underside."},
           [](const Ns &, const Args &a) -> py::object {
               refuse_nonfinite("face_to_pivot", a[1]);
               const Bounds b = mesh_bounds(a[0]);
               return array3((b.lo[0] + b.hi[0]) / 2.0, (b.lo[1] + b.hi[1]) / 2.0,
                             b.lo[2] - to_float(a[1]));
           });
}

}  // namespace vt
