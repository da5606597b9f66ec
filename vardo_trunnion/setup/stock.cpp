// Stock height, the part-fits refusal and the automatic blank.
//   stock_height(stock) -> float mm; stock_shortfall(mesh, stock, part_offset) -> float mm >= 0;
//   require_part_fits(mesh, stock, part_offset) -> None or ValueError;
//   auto_stock(mesh, margin, top_margin) -> the host's near-net stock description.
#include "stock.hpp"

#include "../bindings.hpp"

namespace vt {

py::object read_stock(py::handle stock) {
    if (truthy(stock)) return py::reinterpret_borrow<py::object>(stock);
    return py::dict();
}

bool stock_is_round(py::handle s) {
    py::object kind = s.attr("get")("kind", "box");
    return py_eq(py::str(kind), py::str("round"));
}

double read_size(py::handle s, const char *key) {
    py::object v = s.attr("get")(key);
    if (!truthy(v)) return 0.0;
    return to_float(v);
}

double stock_height_mm(py::handle stock) {
    py::object s = read_stock(stock);
    return read_size(s, stock_is_round(s) ? "length" : "z");
}

Bounds mesh_bounds(py::handle mesh) {
    std::vector<py::object> lohi = unpack(mesh.attr("bounds"), 2);
    Bounds b;
    for (int i = 0; i < 3; ++i) {
        b.lo[i] = to_float(lohi[0][py::int_(i)]);
        b.hi[i] = to_float(lohi[1][py::int_(i)]);
    }
    return b;
}

double part_height_mm(const Bounds &b) { return b.hi[2] - b.lo[2]; }

f64array face_normals(py::handle mesh) {
    f64array n = as_f64(mesh.attr("face_normals"));
    if (n.ndim() != 2 || n.shape(1) != 3)
        refuse(pct("face normals must be an F x 3 array, got shape %r",
                   py::make_tuple(n.attr("shape"))));
    return n;
}

namespace {

double offset_z(py::handle part_offset) { return to_float(part_offset[py::int_(2)]); }

double shortfall(py::handle mesh, py::handle stock, py::handle part_offset) {
    const double height = part_height_mm(mesh_bounds(mesh));
    const double h = stock_height_mm(stock);
    if (h <= 0) return 0.0;
    return std::max(0.0, height + offset_z(part_offset) - h);
}

const py::object zero_offset() { return py::make_tuple(0.0, 0.0, 0.0); }

}  // namespace

void def_stock_height(py::module_ &m, const Ns &) {
    m.def(
        "stock_height", [](py::object stock) { return stock_height_mm(stock); }, py::arg("stock"),
        sigdoc("stock_height", "stock",
               "The blank's height above the faceplate in mm: `length` of a round bar, `z` of a "
               "box, 0.0 without a blank.")
            .c_str());
}

void def_stock_shortfall(py::module_ &m, const Ns &) {
    m.def(
        "stock_shortfall",
        [](py::object mesh, py::object stock, py::object part_offset) {
            return shortfall(mesh, stock, part_offset);
        },
        py::arg("mesh"), py::arg("stock"), py::arg("part_offset") = zero_offset(),
        sigdoc("stock_shortfall", "mesh, stock, part_offset=(0.0, 0.0, 0.0)",
               "How far, in mm, the seated part stands above the top of its blank (0.0 when it "
               "fits or without a blank).")
            .c_str());
}

void def_require_part_fits(py::module_ &m, const Ns &) {
    m.def(
        "require_part_fits",
        [](py::object mesh, py::object stock, py::object part_offset) {
            const double short_by = shortfall(mesh, stock, part_offset);
            if (short_by <= 1e-06) return;
            const double height = part_height_mm(mesh_bounds(mesh));
            const double dz = offset_z(part_offset);
            const double h = stock_height_mm(stock);
            refuse(pct("the part is taller than the blank: part %.2f mm + Z offset %.2f mm needs "
                       "more than the %.2f mm of stock above the faceplate (short by %.2f mm). "
                       "Raise the stock height or lower the part Z offset.",
                       py::make_tuple(height, dz, h, short_by)));
        },
        py::arg("mesh"), py::arg("stock"), py::arg("part_offset") = zero_offset(),
        sigdoc("require_part_fits", "mesh, stock, part_offset=(0.0, 0.0, 0.0)",
               "Refuse, with ValueError, a part that stands above the top of its blank.")
            .c_str());
}

void def_auto_stock(py::module_ &m, const Ns &ns) {
    m.def(
        "auto_stock",
        [ns](py::object mesh, py::object margin, py::object top_margin) {
            py::object near_net_box = import_from("quenvel.stock.sizing", "near_net_box");
            py::object top = top_margin.is_none() ? ns("AUTO_TOP_ALLOWANCE") : top_margin;
            return near_net_box(mesh, margin, top);
        },
        py::arg("mesh"), py::arg("margin") = 2.0, py::arg("top_margin") = py::none(),
        sigdoc("auto_stock", "mesh, margin=2.0, top_margin=None",
               "Ask the host for a near-net blank: the footprint plus `margin` all round and "
               "`top_margin` (default AUTO_TOP_ALLOWANCE) above the part, in mm.")
            .c_str());
}

}  // namespace vt
