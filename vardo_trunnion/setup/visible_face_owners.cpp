// Visibility owners of the whole-part directions.
//   visible_face_owners(mesh, orientations) -> (F,) int64: per face the index of the direction
//     that faces it most squarely among those with a clear sight line to it, or -1.
// A face starts with best score 1e-06 and no owner. Per direction, in list order: poll for
// cancellation, report progress, score every face against the tool direction, and cast one
// batched ray query for the faces it could take (score above best + 1e-09): from outside the
// bounding box straight at the face centre. A face whose ray first meets that very face goes to
// the direction. Later directions take a face only by facing it more squarely, so near ties keep
// the earlier one. Lengths mm, angles degrees.
#include "whole_part.hpp"

#include "../bindings.hpp"
#include "../host/cancel.hpp"
#include "../host/progress.hpp"
#include "stock.hpp"

namespace vt {

void improvable(const double *normals, std::ptrdiff_t f_count, const Vec3 &axis,
                const double *best, double *score, std::vector<std::ptrdiff_t> &ids) {
    ids.clear();
    for (std::ptrdiff_t f = 0; f < f_count; ++f) {
        const double *n = normals + 3 * f;
        score[f] = n[0] * axis[0] + n[1] * axis[1] + n[2] * axis[2];
        if (score[f] > best[f] + 1e-09) ids.push_back(f);
    }
}

void sight_rays(const double *centres, const std::vector<std::ptrdiff_t> &ids, const Vec3 &axis,
                double distance, double *origins, double *directions) {
    const Vec3 back{axis[0] * distance, axis[1] * distance, axis[2] * distance};
    for (std::ptrdiff_t f : ids) {
        const double *c = centres + 3 * f;
        for (int j = 0; j < 3; ++j) {
            *origins++ = c[j] + back[j];
            *directions++ = -axis[j];
        }
    }
}

void claim_visible(const std::vector<std::ptrdiff_t> &ids, const std::int64_t *hits,
                   const double *score, std::int64_t k, double *best, std::int64_t *owners) {
    for (size_t j = 0; j < ids.size(); ++j) {
        const std::ptrdiff_t f = ids[j];
        if (hits[j] != f) continue;
        best[f] = score[f];
        owners[f] = k;
    }
}

namespace {

using i64array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

f64array rows_of_three(py::handle values, const char *what) {
    f64array a = as_f64(values);
    if (a.ndim() != 2 || a.shape(1) != 3)
        broken_host("the mesh", pct("%s of shape %r; they must be rows of three",
                                    py::make_tuple(what, a.attr("shape"))));
    return a;
}

}  // namespace

void def_visible_face_owners(py::module_ &m, const Ns &) {
    define(m,
           Signature{"visible_face_owners", {arg("mesh"), arg("orientations")}, nullptr,
                     "Face owners for whole-part work: per face of the mesh, the index of the "
                     "direction that faces it most squarely among those that see it along a "
                     "straight sight line, or -1 where none does."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle mesh = a[0], orientations = a[1];
               const f64array centres = rows_of_three(mesh.attr("triangles_center"),
                                                      "face centres");
               const f64array normals = face_normals(mesh);
               py::object norm = ns("np").attr("linalg").attr("norm");
               const double distance = to_float(norm(mesh.attr("extents"))) + 1.0;
               const py::ssize_t f_count = py::len(mesh.attr("faces"));
               if (centres.shape(0) != f_count || normals.shape(0) != f_count)
                   broken_host("the mesh",
                               pct("%d face centres and %d face normals for %d faces",
                                   py::make_tuple(centres.shape(0), normals.shape(0), f_count)));

               py::array_t<std::int64_t> owners(f_count);
               std::fill(owners.mutable_data(), owners.mutable_data() + f_count, -1);
               std::vector<double> best(static_cast<size_t>(f_count), 1e-06);
               std::vector<double> score(static_cast<size_t>(f_count));
               std::vector<std::ptrdiff_t> ids;

               const py::ssize_t k_count = py::len(orientations);
               const py::str label("Choosing whole-part directions");
               py::ssize_t k = 0;
               for (py::handle o : orientations) {
                   host::check_cancel(ns);
                   host::report_progress(ns, label, k, k_count);
                   const Angles ang = read_angles(o);
                   const double tilt =
                       real_setting(item_name("orientations", k, ".tilt_deg").c_str(), ang.tilt);
                   const double platter = real_setting(
                       item_name("orientations", k, ".platter_deg").c_str(), ang.platter);
                   const Vec3 axis = tool_direction(rotation(tilt, platter));
                   {
                       py::gil_scoped_release nogil;
                       improvable(normals.data(), f_count, axis, best.data(), score.data(), ids);
                   }
                   if (!ids.empty()) {
                       const py::ssize_t n = static_cast<py::ssize_t>(ids.size());
                       py::array_t<double> origins({n, py::ssize_t(3)}),
                           directions({n, py::ssize_t(3)});
                       sight_rays(centres.data(), ids, axis, distance, origins.mutable_data(),
                                  directions.mutable_data());
                       const i64array hits(
                           mesh.attr("ray").attr("intersects_first")(origins, directions));
                       if (hits.size() != n)
                           broken_host("the ray query",
                                       pct("%d answers for %d rays; it must give one per ray",
                                           py::make_tuple(hits.size(), n)));
                       claim_visible(ids, hits.data(), score.data(), k, best.data(),
                                     owners.mutable_data());
                   }
                   ++k;
               }
               return std::move(owners);
           });
}

}  // namespace vt
