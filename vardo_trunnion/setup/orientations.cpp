// Orientation sets, the pose rotation and face ownership.
//   ring(tilt_deg, n_around, start_deg) -> list of n >= 1 Orientation evenly round the platter.
//   default_orientations(n_around, tilt_deg) -> [Orientation(0, 0)] + ring(tilt_deg, n_around).
//   _rotation(tilt_deg, platter_deg) -> (3, 3) float64, Rx(tilt) . Rz(platter).
//   _transform(tilt_deg, platter_deg, pivot) -> the host's (4, 4) pose about the pivot.
//   assign_faces(mesh, orientations) -> (F,) intp: per face the index of the orientation whose
//     tool direction scores highest against the face normal; ties go to the earlier one.
#include "rotation.hpp"
#include "stock.hpp"

#include "../bindings.hpp"

#include <limits>

namespace vt {
namespace {

py::array_t<double> rotation_array(const Mat3 &r) {
    py::array_t<double> out({3, 3});
    std::copy(r.begin(), r.end(), out.mutable_data());
    return out;
}

}  // namespace

void def_ring(py::module_ &m, const Ns &ns) {
    m.def(
        "ring",
        [ns](py::object tilt_deg, py::object n_around, py::object start_deg) {
            py::object count = py_int(n_around);
            int overflow = 0;
            long long n = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
            if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (overflow > 0) {
                PyErr_Format(PyExc_OverflowError, "a ring of %R orientations is too large",
                             count.ptr());
                throw py::error_already_set();
            }
            n = overflow < 0 ? 1 : std::max<long long>(1, n);
            py::object orientation = ns("Orientation");
            py::object tilt = py_float(tilt_deg);
            py::list out;
            for (long long k = 0; k < n; ++k) {
                py::float_ step(static_cast<double>(k) * 360.0 / static_cast<double>(n));
                PyObject *platter = PyNumber_Add(start_deg.ptr(), step.ptr());
                if (!platter) throw py::error_already_set();
                out.append(orientation(tilt, py::reinterpret_steal<py::object>(platter)));
            }
            return out;
        },
        py::arg("tilt_deg"), py::arg("n_around"), py::arg("start_deg") = 0.0,
        sigdoc("ring", "tilt_deg, n_around, start_deg=0.0",
               "A new list of max(1, int(n_around)) orientations at one tilt, evenly spaced "
               "round the platter from start_deg, degrees, not wrapped.")
            .c_str());
}

void def_default_orientations(py::module_ &m, const Ns &ns) {
    m.def(
        "default_orientations",
        [ns](py::object n_around, py::object tilt_deg) {
            py::list out;
            out.append(ns("Orientation")(0.0, 0.0));
            py::object ring = ns("ring")(tilt_deg, n_around);
            for (py::handle o : ring) out.append(o);
            return out;
        },
        py::arg("n_around") = 4, py::arg("tilt_deg") = 35.0,
        sigdoc("default_orientations", "n_around=4, tilt_deg=35.0",
               "The set a job gets when none is given: the top-down pose, then a ring of "
               "n_around poses at tilt_deg.")
            .c_str());
}

void def_rotation(py::module_ &m, const Ns &) {
    m.def(
        "_rotation",
        [](py::object tilt_deg, py::object platter_deg) {
            const double tilt = as_real(tilt_deg);
            return rotation_array(rotation(tilt, as_real(platter_deg)));
        },
        py::arg("tilt_deg"), py::arg("platter_deg"),
        sigdoc("_rotation", "tilt_deg, platter_deg",
               "The 3x3 part-to-machine rotation Rx(tilt) . Rz(platter), angles in degrees.")
            .c_str());
}

void def_transform(py::module_ &m, const Ns &) {
    m.def(
        "_transform",
        [](py::object tilt_deg, py::object platter_deg, py::object pivot) {
            return import_from("quenvel.trunnion", "pose_matrix")(tilt_deg, platter_deg, pivot);
        },
        py::arg("tilt_deg"), py::arg("platter_deg"), py::arg("pivot"),
        sigdoc("_transform", "tilt_deg, platter_deg, pivot",
               "The host's 4x4 pose about the pivot: p -> R.(p - pivot) + pivot.")
            .c_str());
}

void def_assign_faces(py::module_ &m, const Ns &ns) {
    m.def(
        "assign_faces",
        [ns](py::object mesh, py::object orientations) {
            std::vector<Vec3> dirs;
            for (py::handle o : orientations) {
                Angles a = read_angles(o);
                const double tilt = as_real(a.tilt);
                dirs.push_back(tool_direction(rotation(tilt, as_real(a.platter))));
            }
            if (dirs.empty()) {
                // no direction to score against: let the array library refuse the product
                py::object np = ns("np");
                f64array normals = as_f64(mesh.attr("face_normals"));
                return py::object(normals.attr("__matmul__")(np.attr("array")(py::list()).attr("T")))
                    .attr("argmax")(py::arg("axis") = 1);
            }
            const f64array normals = face_normals(mesh);
            const py::ssize_t f_count = normals.shape(0);
            const size_t k_count = dirs.size();
            py::array_t<py::ssize_t> owners(f_count);
            const double *n = normals.data();
            py::ssize_t *out = owners.mutable_data();
            {
                py::gil_scoped_release nogil;
                for (py::ssize_t f = 0; f < f_count; ++f) {
                    const double *nf = n + 3 * f;
                    py::ssize_t best = 0;
                    double best_score = -std::numeric_limits<double>::infinity();
                    for (size_t k = 0; k < k_count; ++k) {
                        const double s = nf[0] * dirs[k][0] + nf[1] * dirs[k][1] + nf[2] * dirs[k][2];
                        if (std::isnan(s)) {  // arg-max takes the first NaN, as the array library does
                            best = static_cast<py::ssize_t>(k);
                            break;
                        }
                        if (k == 0 || s > best_score) {
                            best = static_cast<py::ssize_t>(k);
                            best_score = s;
                        }
                    }
                    out[f] = best;
                }
            }
            return py::object(owners);
        },
        py::arg("mesh"), py::arg("orientations"),
        sigdoc("assign_faces", "mesh, orientations",
               "Face owners: per face of the mesh, the index of the orientation whose tool "
               "direction faces it most squarely (the earlier one on a tie).")
            .c_str());
}

}  // namespace vt
