// Stock height, the part-fits refusal and the automatic blank.
//   stock_height(stock) -> float mm; stock_shortfall(mesh, stock, part_offset) -> float mm >= 0;
//   require_part_fits(mesh, stock, part_offset) -> None or ValueError;
//   auto_stock(mesh, margin, top_margin) -> the host's near-net stock description.
// A size, Z offset or margin that is NaN or +inf is refused (ValueError naming it, e.g.
// "stock['z']", "part_offset[2]").
#include "stock.hpp"

#include "../bindings.hpp"
#include "../calls.hpp"
#include "../host/sizing.hpp"

namespace vt {

// Turns the host's loosely typed stock description and a mesh's bounds into millimetre numbers,
// and checks the part's height against the blank. A description that tests false becomes an empty
// map, so a missing blank flows through the readers as height 0.0, which the shortfall treats as
// nothing to check. The refusal takes its decision from stock_shortfall and reads the separate
// heights again only to word its message.
py::object read_stock(py::handle stock) {
    if (truthy(stock)) return py::reinterpret_borrow<py::object>(stock);
    return py::dict();
}

// A missing kind counts as a box, and so does any kind whose text is not exactly "round", "Round"
// included. The description must offer get, so callers rule out an absent one first.
bool stock_is_round(py::handle s) {
    py::object kind = s.attr("get")("kind", "box");
    return py_eq(py::str(kind), py::str("round"));
}

namespace {

// s.get(key) when it tests true, else None: the value a size is read from.
py::object size_value(py::handle s, const char *key) {
    // Missing, None, 0 and an empty string all end up as None. NaN tests true in Python, so it
    // survives to be refused by the callers.
    py::object v = s.attr("get")(key);
    return truthy(v) ? v : py::none();
}

std::string size_name(const char *key) { return std::string("stock['") + key + "']"; }

}  // namespace

// An absent or zero size reads as 0.0 before any check or conversion. Negative sizes are not
// clamped here; shortfall_mm treats a height at or below zero as no blank.
double read_size(py::handle s, const char *key) {
    py::object v = size_value(s, key);
    if (v.is_none()) return 0.0;
    refuse_nonfinite(size_name(key).c_str(), v);
    return to_float(v);
}

void refuse_nonfinite_stock(py::handle stock) {
    if (!truthy(stock) || getattr_or(stock, "get", py::none()).is_none()) return;
    const bool round = stock_is_round(stock);
    // Only the sizes that the kind uses are checked: a box with a NaN diameter passes, a round bar
    // with one does not.
    for (const char *key : round ? std::vector<const char *>{"diameter", "length"}
                                 : std::vector<const char *>{"x", "y", "z"})
        refuse_nonfinite(size_name(key).c_str(), size_value(stock, key));
}

// Without a blank the map is empty, so the kind falls back to box, "z" is missing and the height
// is 0.0.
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

// This is the extent, not the top's Z, so the mesh's own origin does not matter: bounds from Z 5
// to 25 give 20.
double part_height_mm(const Bounds &b) { return b.hi[2] - b.lo[2]; }

// Converts first and checks the shape afterwards, so callers can walk the raw buffer as three
// doubles per face.
f64array face_normals(py::handle mesh) {
    f64array n = as_f64(mesh.attr("face_normals"));
    if (n.ndim() != 2 || n.shape(1) != 3)
        refuse(pct("face normals must be an F x 3 array, got shape %r",
                   py::make_tuple(n.attr("shape"))));
    return n;
}

namespace {

// Reads and checks the Z item alone, since the X and Y shifts have no effect on height.
double offset_z(py::handle part_offset) {
    py::object dz = part_offset[py::int_(2)];
    refuse_nonfinite("part_offset[2]", dz);
    return to_float(dz);
}

py::object zero_offset() { return py::make_tuple(0.0, 0.0, 0.0); }

}  // namespace

// A 30 mm part raised 2 mm in a 25 mm blank gives 7; lowered 5 mm it just fits and gives 0.
double shortfall_mm(double part_height, double offset_z, double stock_height) {
    if (stock_height <= 0) return 0.0;
    return std::max(0.0, part_height + offset_z - stock_height);
}

void def_stock_height(py::module_ &m, const Ns &) {
    define(m,
           Signature{"stock_height", {arg("stock")}, nullptr,
                     "The blank's height above the faceplate in mm: `length` of a round bar, `z` "
                     "of a box, 0.0 without a blank."},
           [](const Ns &, const Args &a) -> py::object {
               return py::float_(stock_height_mm(a[0]));
           });
}

void def_stock_shortfall(py::module_ &m, const Ns &) {
    define(m,
           Signature{"stock_shortfall",
                     {arg("mesh"), arg("stock"), arg("part_offset", nullptr, zero_offset())},
                     nullptr,
                     "How far, in mm, the seated part stands above the top of its blank (0.0 "
                     "when it fits or without a blank). part_offset is (x, y, z) in mm."},
           [](const Ns &ns, const Args &a) -> py::object {
               const double height = part_height_mm(mesh_bounds(a[0]));
               const double h = own::stock_height(ns, a[1]);
               // Returns before the offset is read, so without a blank a NaN Z offset raises
               // nothing here.
               if (h <= 0) return py::float_(0.0);
               return py::float_(shortfall_mm(height, offset_z(a[2]), h));
           });
}

void def_require_part_fits(py::module_ &m, const Ns &) {
    define(m,
           Signature{"require_part_fits",
                     {arg("mesh"), arg("stock"), arg("part_offset", nullptr, zero_offset())},
                     nullptr,
                     "Refuse, with ValueError, a part that stands above the top of its blank. "
                     "part_offset is (x, y, z) in mm."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle mesh = a[0], stock = a[1], part_offset = a[2];
               const double short_by = own::stock_shortfall(ns, mesh, stock, part_offset);
               // The tolerance of a millionth of a millimetre keeps floating-point rounding from
               // refusing a part exactly as tall as its blank.
               if (short_by <= 1e-06) return py::none();
               const double height = part_height_mm(mesh_bounds(mesh));
               const double dz = offset_z(part_offset);
               const double h = own::stock_height(ns, stock);
               // The tuple must follow the order of the placeholders: part height, Z offset, stock
               // height, shortfall.
               refuse(pct("the part is taller than the blank: part %.2f mm + Z offset %.2f mm "
                          "needs more than the %.2f mm of stock above the faceplate (short by "
                          "%.2f mm). Raise the stock height or lower the part Z offset.",
                          py::make_tuple(height, dz, h, short_by)));
           });
}

void def_auto_stock(py::module_ &m, const Ns &) {
    define(m,
           Signature{"auto_stock",
                     {arg("mesh"), arg("margin", nullptr, py::float_(2.0)),
                      arg("top_margin", nullptr, py::none())},
                     nullptr,
                     "Ask the host for a near-net blank: the footprint plus `margin` mm all "
                     "round and `top_margin` mm (default AUTO_TOP_ALLOWANCE) above the part."},
           [](const Ns &ns, const Args &a) -> py::object {
               refuse_nonfinite("margin", a[1]);
               refuse_nonfinite("top_margin", a[2]);
               // A top_margin of None is passed on unchanged, so the default allowance is not
               // filled in here.
               return host::near_net_box(ns, a[0], a[1], a[2]);
           });
}

}  // namespace vt
