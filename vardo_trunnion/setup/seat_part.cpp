// Seating and the work datum.
//   seat_part(mesh, stock, face_to_pivot, part_offset) -> (seated mesh copy, pivot_work (3,),
//     stock box (x0, y0, z0, x1, y1, z1) or None); X0 Y0 on the platter axis, Z0 the stock top.
//   default_pivot(mesh, face_to_pivot) -> (3,) pivot in part coordinates, mm.
#include "stock.hpp"

#include "../bindings.hpp"

namespace vt {
namespace {

py::object stock_box(py::handle stock, double h) {
    if (!truthy(stock)) return py::none();
    if (stock_is_round(stock)) {
        const double r = read_size(stock, "diameter") / 2.0;
        return py::make_tuple(-r, -r, -h, r, r, 0.0);
    }
    const double sx = read_size(stock, "x") / 2.0, sy = read_size(stock, "y") / 2.0;
    return py::make_tuple(-sx, -sy, -h, sx, sy, 0.0);
}

}  // namespace

void def_seat_part(py::module_ &m, const Ns &ns) {
    py::object ftp = ns("DEFAULT_FACE_TO_PIVOT");
    m.def(
        "seat_part",
        [ns](py::object mesh, py::object stock, py::object face_to_pivot, py::object part_offset) {
            const double h = stock_height_mm(stock);
            const Bounds b = mesh_bounds(mesh);
            py::object np = ns("np");
            // shift + part_offset as numpy adds them, so a malformed offset fails as it would there
            py::object shift = array3(-(b.lo[0] + b.hi[0]) / 2.0, -(b.lo[1] + b.hi[1]) / 2.0,
                                      -b.lo[2] - h);
            shift = shift + np.attr("asarray")(part_offset, py::arg("dtype") = np.attr("float64"));
            py::object seated = mesh.attr("copy")();
            seated.attr("apply_translation")(shift);
            py::object pivot = array3(0.0, 0.0, -(h + to_float(face_to_pivot)));
            return py::make_tuple(seated, pivot, stock_box(stock, h));
        },
        py::arg("mesh"), py::arg("stock") = py::none(), py::arg("face_to_pivot") = ftp,
        py::arg("part_offset") = py::make_tuple(0.0, 0.0, 0.0),
        sigdoc("seat_part",
               "mesh, stock=None, face_to_pivot=" + repr_of(ftp) +
                   ", part_offset=(0.0, 0.0, 0.0)",
               "Seat a copy of the part in its blank: returns (seated mesh, pivot_work, stock "
               "box or None) in work coordinates.")
            .c_str());
}

void def_default_pivot(py::module_ &m, const Ns &ns) {
    py::object ftp = ns("DEFAULT_FACE_TO_PIVOT");
    m.def(
        "default_pivot",
        [](py::object mesh, py::object face_to_pivot) {
            const Bounds b = mesh_bounds(mesh);
            return array3((b.lo[0] + b.hi[0]) / 2.0, (b.lo[1] + b.hi[1]) / 2.0,
                          b.lo[2] - to_float(face_to_pivot));
        },
        py::arg("mesh"), py::arg("face_to_pivot") = ftp,
        sigdoc("default_pivot", "mesh, face_to_pivot=" + repr_of(ftp),
               "The pivot in part coordinates for a part standing on the fixture face: below "
               "the middle of its footprint, face_to_pivot under its underside.")
            .c_str());
}

}  // namespace vt
