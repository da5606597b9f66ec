// Orientation sets, the pose rotation and face ownership.
//   ring(tilt_deg, n_around, start_deg) -> list of n >= 1 Orientation evenly round the platter.
//   default_orientations(n_around, tilt_deg) -> [Orientation(0, 0)] + ring(tilt_deg, n_around).
//   _rotation(tilt_deg, platter_deg) -> (3, 3) float64, Rx(tilt) . Rz(platter).
//   _transform(tilt_deg, platter_deg, pivot) -> the host's (4, 4) pose about the pivot.
//   assign_owners(normals (F, 3), dirs (K,), out (F,)): the plain core of assign_faces.
//   assign_faces(mesh, orientations) -> (F,) intp: per face the index of the orientation whose
//     tool direction scores highest against the face normal; ties go to the earlier one.
// An angle or pivot item that is NaN or +inf is refused (ValueError naming it, e.g. "tilt_deg",
// "orientations[2].platter_deg", "pivot[0]").
#include "rotation.hpp"
#include "stock.hpp"

#include "../bindings.hpp"
#include "../calls.hpp"
#include "../host/trunnion.hpp"

#include <limits>

namespace vt {
namespace {

// Binds the pose-building and face-ownership functions to Python. Each def_ function registers a
// Signature together with a lambda that reads its arguments by position, in the order the
// Signature lists them. The pose builders return Orientation objects made from the class found in
// the namespace, and the default set gets its tilted poses from ring. Face ownership goes the
// other way: it reads angles out of orientations, turns them into part-frame tool directions and
// scores those against the face normals in plain doubles.
py::array_t<double> rotation_array(const Mat3 &r) {
    py::array_t<double> out({3, 3});
    std::copy(r.begin(), r.end(), out.mutable_data());
    return out;
}

}  // namespace

void def_ring(py::module_ &m, const Ns &) {
    define(m,
           Signature{"ring",
                     {arg("tilt_deg", "float"), arg("n_around", "int"),
                      arg("start_deg", "float", py::float_(0.0))},
                     "list[Orientation]",
                     "A new list of max(1, int(n_around)) orientations at one tilt, evenly "
                     "spaced round the platter from start_deg; degrees, not wrapped."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle tilt_deg = a[0], n_around = a[1], start_deg = a[2];
               py::object count = py_int(n_around);
               int overflow = 0;
               // An out-of-range count sets overflow to +1 or -1 and returns -1 without raising,
               // so -1 alone proves nothing. Only -1 with a Python error pending is a failed
               // conversion; a plain count of -1 goes on to the clamp.
               long long n = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
               if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
               if (overflow > 0) {
                   PyErr_Format(PyExc_OverflowError, "a ring of %R orientations is too large",
                                count.ptr());
                   throw py::error_already_set();
               }
               // Only a hugely positive count is an error. Counts of 0, -5 or minus 10**30 all
               // give one orientation, so n is at least 1 and the division below is defined.
               n = overflow < 0 ? 1 : std::max<long long>(1, n);
               py::object orientation = ns("Orientation");
               py::object tilt = py_float(tilt_deg);
               refuse_nonfinite("tilt_deg", tilt_deg);
               refuse_nonfinite("start_deg", start_deg);
               py::list out;
               for (long long k = 0; k < n; ++k) {
                   // Each step is computed from k, not added up, so rounding does not accumulate.
                   // With n = 4 the steps are 0, 90, 180 and 270; 360 is not reached, so the first
                   // pose is not repeated.
                   py::float_ step(static_cast<double>(k) * 360.0 / static_cast<double>(n));
                   // Python's own addition is used on start_deg as it was passed. The sum is not
                   // wrapped: a start of 350 with n = 4 gives 350, 440, 530 and 620.
                   PyObject *platter = PyNumber_Add(start_deg.ptr(), step.ptr());
                   if (!platter) throw py::error_already_set();
                   // PyNumber_Add returns a new reference; stealing it hands that ownership to the
                   // object, so it is released once.
                   out.append(orientation(tilt, py::reinterpret_steal<py::object>(platter)));
               }
               return std::move(out);
           });
}

void def_default_orientations(py::module_ &m, const Ns &) {
    define(m,
           Signature{"default_orientations",
                     {arg("n_around", "int", py::int_(4)),
                      arg("tilt_deg", "float", py::float_(35.0))},
                     "list[Orientation]",
                     "The set a job gets when none is given: the top-down pose, then a ring of "
                     "n_around poses at tilt_deg degrees."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::list out;
               // The top-down pose comes first, at index 0, so it wins ties when this list is
               // given to assign_faces. With the default n_around of 4 the list holds five poses.
               out.append(ns("Orientation")(0.0, 0.0));
               // The arguments swap places here: this function takes the count first, ring takes
               // the tilt first.
               py::object ring = own::ring(ns, a[1], a[0]);
               for (py::handle o : ring) out.append(o);
               return std::move(out);
           });
}

void def_rotation(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_rotation", {arg("tilt_deg", "float"), arg("platter_deg", "float")},
                     "np.ndarray",
                     "The 3x3 part-to-machine rotation Rx(tilt) . Rz(platter), angles in "
                     "degrees."},
           [](const Ns &, const Args &a) -> py::object {
               // Tilt is read in its own statement because C++ leaves the evaluation order of call
               // arguments open; when both angles are bad, the error names tilt_deg.
               const double tilt = real_setting("tilt_deg", a[0]);
               return rotation_array(rotation(tilt, real_setting("platter_deg", a[1])));
           });
}

void def_transform(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_transform",
                     {arg("tilt_deg", "float"), arg("platter_deg", "float"), arg("pivot", "np.ndarray")},
                     "np.ndarray",
                     "The host's 4x4 pose about the pivot (mm, work frame): p -> R.(p - pivot) + "
                     "pivot; angles in degrees."},
           [](const Ns &, const Args &a) -> py::object {
               refuse_nonfinite("tilt_deg", a[0]);
               refuse_nonfinite("platter_deg", a[1]);
               refuse_nonfinite_items("pivot", a[2]);
               return host::pose_matrix(a[0], a[1], a[2]);
           });
}

// Scores every face against every direction, so the work grows as F times K. normals must hold 3 *
// f_count doubles and out must have room for f_count indices. It touches no Python object, which
// lets the caller run it without the interpreter lock. With no directions it would write 0 for
// each face, so the caller handles that case first.
void assign_owners(const double *normals, std::ptrdiff_t f_count, const std::vector<Vec3> &dirs,
                   std::ptrdiff_t *out) {
    const size_t k_count = dirs.size();
    for (std::ptrdiff_t f = 0; f < f_count; ++f) {
        const double *nf = normals + 3 * f;
        std::ptrdiff_t best = 0;
        double best_score = -std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < k_count; ++k) {
            // For unit vectors this is the cosine of the angle between normal and tool, 1 being
            // square on. A normal of (0, 0, 1) scores 1 for the top-down pose and cos 35 = 0.819
            // for one tilted 35 degrees.
            const double s = nf[0] * dirs[k][0] + nf[1] * dirs[k][1] + nf[2] * dirs[k][2];
            if (std::isnan(s)) {  // arg-max takes the first NaN, as the array library does
                best = static_cast<std::ptrdiff_t>(k);
                break;
            }
            // The strict comparison keeps the earlier orientation on a tie: scores 0.5, 0.8, 0.8
            // give index 1.
            if (k == 0 || s > best_score) {
                best = static_cast<std::ptrdiff_t>(k);
                best_score = s;
            }
        }
        out[f] = best;
    }
}

void def_assign_faces(py::module_ &m, const Ns &) {
    define(m,
           Signature{"assign_faces",
                     {arg("mesh", "trimesh.Trimesh"), arg("orientations", "Sequence[Orientation]")},
                     "np.ndarray",
                     "Face owners: per face of the mesh, the index of the orientation whose tool "
                     "direction faces it most squarely (the earlier one on a tie)."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle mesh = a[0], orientations = a[1];
               std::vector<Vec3> dirs;
               for (py::handle o : orientations) {
                   // One direction is pushed per pass, so the size so far is the index of the
                   // current orientation, used to name it in a refusal.
                   const py::ssize_t k = static_cast<py::ssize_t>(dirs.size());
                   Angles ang = read_angles(o);
                   const double tilt =
                       real_setting(item_name("orientations", k, ".tilt_deg").c_str(), ang.tilt);
                   const double platter = real_setting(
                       item_name("orientations", k, ".platter_deg").c_str(), ang.platter);
                   dirs.push_back(tool_direction(rotation(tilt, platter)));
               }
               if (dirs.empty()) {
                   // no direction to score against: let the array library refuse the product
                   py::object np = ns("np");
                   f64array normals = as_f64(mesh.attr("face_normals"));
                   return py::object(
                              normals.attr("__matmul__")(np.attr("array")(py::list()).attr("T")))
                       .attr("argmax")(py::arg("axis") = 1);
               }
               // The F x 3 check made here is what lets assign_owners step through the buffer
               // three doubles at a time.
               const f64array normals = face_normals(mesh);
               const py::ssize_t f_count = normals.shape(0);
               py::array_t<py::ssize_t> owners(f_count);
               {
                   // The lock is released only for the numeric loop, while the two local arrays
                   // keep their buffers alive. The block must close before the return, which
                   // handles Python objects again.
                   py::gil_scoped_release nogil;
                   assign_owners(normals.data(), f_count, dirs, owners.mutable_data());
               }
               return std::move(owners);
           });
}

}  // namespace vt
