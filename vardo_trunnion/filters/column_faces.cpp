// Column faces: the face a tool coming straight down meets first, per raster column of a pose.
//   _column_faces(rotated, xs, ys, z_above) -> (ny, nx) int64: per column (xs[i], ys[j]) the
//   index of the first face hit by a ray from Z = z_above straight down, or -1 where the ray
//   misses or its first hit does not face up (normal Z not above _FRONT_FACING_EPS).
// All nx * ny rays go to the mesh's ray query in one call; rays run in row-major order of the
// grid (row j follows ys, column i follows xs). Lengths mm, in the pose frame. A z_above that is
// NaN or +inf is refused.
#include "../bindings.hpp"
#include "../setup/stock.hpp"

#include <cstdint>

namespace vt {
namespace {

using i64array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

[[noreturn]] void raise(PyObject *type, const py::str &msg) {
    PyErr_SetObject(type, msg.ptr());
    throw py::error_already_set();
}

}  // namespace

void def_column_faces(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_column_faces",
                     {arg("rotated"), arg("xs"), arg("ys"), arg("z_above")},
                     nullptr,
                     "Per raster column (ny, nx) of the posed mesh, the index of the first face "
                     "met coming straight down from z_above mm, or -1 where none facing up is "
                     "met."},
           [](const Ns &ns, const Args &a) -> py::object {
            py::handle rotated = a[0], xs = a[1], ys = a[2], z_above = a[3];
            refuse_nonfinite("z_above", z_above);
            const f64array xv = as_f64(xs), yv = as_f64(ys);
            const py::ssize_t nx = xv.size(), ny = yv.size(), n = nx * ny;
            const double z = to_float(z_above);
            py::array_t<double> origins({n, py::ssize_t(3)}), directions({n, py::ssize_t(3)});
            {
                const double *x = xv.data(), *y = yv.data();
                double *o = origins.mutable_data(), *d = directions.mutable_data();
                for (py::ssize_t j = 0; j < ny; ++j) {
                    for (py::ssize_t i = 0; i < nx; ++i) {
                        *o++ = x[i];
                        *o++ = y[j];
                        *o++ = z;
                        *d++ = 0.0;
                        *d++ = 0.0;
                        *d++ = -1.0;
                    }
                }
            }
            const i64array hit(rotated.attr("ray").attr("intersects_first")(
                py::arg("ray_origins") = origins, py::arg("ray_directions") = directions));
            if (hit.size() != n) {
                broken_host("the ray query",
                            pct("%d answers for %d rays; it must give one per ray",
                                py::make_tuple(hit.size(), n)));
            }
            i64array faces({ny, nx});
            const std::int64_t *h = hit.data();
            std::int64_t *out = faces.mutable_data();
            bool any = false;
            for (py::ssize_t k = 0; k < n; ++k) any = any || h[k] >= 0;
            if (!any) {
                std::fill(out, out + n, std::int64_t(-1));
                return std::move(faces);
            }
            const f64array normals = face_normals(rotated);
            const std::int64_t f_count = normals.shape(0);
            const double eps = to_float(ns("_FRONT_FACING_EPS"));
            const double *nz = normals.data() + 2;
            const py::ssize_t row = normals.shape(1);
            for (py::ssize_t k = 0; k < n; ++k) {
                if (h[k] >= f_count) {
                    raise(PyExc_IndexError,
                          pct("index %d is out of bounds for axis 0 with size %d",
                              py::make_tuple(h[k], f_count)));
                }
                out[k] = (h[k] >= 0 && nz[h[k] * row] > eps) ? h[k] : std::int64_t(-1);
            }
            return std::move(faces);
        });
}

}  // namespace vt
