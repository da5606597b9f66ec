// The whole-part clearance height.
//   whole_part_clearance(mesh, stock, face_to_pivot, part_offset, fixture_radius, safe_z) ->
//     float, work Z mm: the top of the sphere about the pivot that holds the seated part, the
//     blank's corners and the faceplate rim, plus 5.0; never below 5.0 nor below safe_z.
// Every pose turns the setup about the pivot, so the height holds for every pose. It bounds the
// part, the blank and the faceplate only, not the cradle, clamps or tool holder.
#include "whole_part.hpp"

#include "../bindings.hpp"
#include "../calls.hpp"
#include "stock.hpp"

#include <limits>

namespace vt {

double farthest_from(const double *points, std::ptrdiff_t n, const Vec3 &pivot) {
    double far = -std::numeric_limits<double>::infinity();
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double *p = points + 3 * i;
        const double dx = p[0] - pivot[0], dy = p[1] - pivot[1], dz = p[2] - pivot[2];
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (std::isnan(d)) return d;
        far = std::max(far, d);
    }
    return far;
}

double clearance_height(double safe, double pivot_z, double radius) {
    double top = safe;
    if (5.0 > top) top = 5.0;
    const double sphere = pivot_z + radius + 5.0;
    if (sphere > top) top = sphere;
    return top;
}

namespace {

// NaN or +inf in any setting the height is measured from is refused, naming the setting.
void refuse_nonfinite_settings(const Args &a) {
    refuse_nonfinite_stock(a[1]);
    refuse_nonfinite("face_to_pivot", a[2]);
    refuse_nonfinite_items("part_offset", a[3]);
    refuse_nonfinite("fixture_radius", a[4]);
    refuse_nonfinite("safe_z", a[5]);
}

// `float(v) if v else 0.0`: None and zero count as 0.
double or_zero(py::handle v) { return truthy(v) ? to_float(v) : 0.0; }

}  // namespace

void def_whole_part_clearance(py::module_ &m, const Ns &) {
    define(m,
           Signature{"whole_part_clearance",
                     {arg("mesh"), arg("stock"), arg("face_to_pivot"), arg("part_offset"),
                      arg("fixture_radius"), arg("safe_z")},
                     nullptr,
                     "One work Z, mm, above which neither the seated part, the blank nor the "
                     "faceplate reaches in any pose: the sphere about the pivot that holds them, "
                     "plus 5.0, and at least 5.0 and safe_z. face_to_pivot, part_offset (x, y, z), "
                     "fixture_radius and safe_z are mm."},
           [](const Ns &ns, const Args &a) -> py::object {
               refuse_nonfinite_settings(a);
               py::handle face_to_pivot = a[2];
               const own::SeatedSetup seated =
                   own::seat_part(ns, a[0], a[1], face_to_pivot, a[3]);
               const f64array vertices = as_f64(seated.mesh.attr("vertices"));
               if (vertices.ndim() != 2 || vertices.shape(1) != 3)
                   broken_host("the seated mesh",
                               pct("vertices of shape %r; they must be rows of three",
                                   py::make_tuple(vertices.attr("shape"))));
               const Vec3 pivot = vec3(seated.pivot, "pivot");
               double radius = farthest_from(vertices.data(), vertices.shape(0), pivot);
               py::ssize_t points = vertices.shape(0);
               if (!seated.stock_box.is_none()) {
                   // the 8 corners, the last pair varying fastest
                   std::vector<py::object> b = unpack(seated.stock_box, 6);
                   py::object product = py::module_::import("itertools").attr("product");
                   const f64array corners = as_f64(py::list(
                       product(py::make_tuple(b[0], b[3]), py::make_tuple(b[1], b[4]),
                               py::make_tuple(b[2], b[5]))));
                   const double far = farthest_from(corners.data(), 8, pivot);
                   radius = std::isnan(far) ? far : std::max(radius, far);
                   points += 8;
               }
               if (points == 0) {
                   // nothing to measure: the array library's own error for an empty maximum
                   return ns("np").attr("max")(py::array_t<double>(0));
               }
               if (std::isnan(radius))
                   broken_host("the seated part",
                               py::str("a point that is not a number, so it has no clearance "
                                       "height"));
               const double rim = std::hypot(or_zero(a[4]), to_float(face_to_pivot));
               if (rim > radius) radius = rim;
               const double safe = or_zero(a[5]);
               return py::float_(clearance_height(safe, pivot[2], radius));
           });
}

}  // namespace vt
