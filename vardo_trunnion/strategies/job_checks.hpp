// Refusals both strategies make of a job before any host engine runs.
//   refuse_nonfinite_poses(orientations): a tilt or platter angle that is NaN or +inf, named
//     "orientations[<k>].tilt_deg" / ".platter_deg".
//   refuse_empty_part(mesh): a part with no faces.
//   tilts_over_limit(orientations, tilt_limit_deg) -> ", ".join("%.1f" % o.tilt_deg) over the
//     orientations with abs(tilt_deg) > tilt_limit_deg + 1e-9, in list order, signs kept; None
//     when there are none. Each strategy words its own refusal around it.
//   refuse_empty_result(ns, below_z, into_part, spindle, profile): ValueError with the text of
//     `_why_nothing` for the three filter totals.
#pragma once

#include "../calls.hpp"
#include "../pyfunction.hpp"
#include "../pysem.hpp"

namespace vt {

inline void refuse_nonfinite_poses(const py::list &orientations) {
    const py::ssize_t n = static_cast<py::ssize_t>(orientations.size());
    for (py::ssize_t k = 0; k < n; ++k) {
        py::handle o = orientations[k];
        refuse_nonfinite(item_name("orientations", k, ".tilt_deg").c_str(),
                         getattr_or(o, "tilt_deg", py::none()));
        refuse_nonfinite(item_name("orientations", k, ".platter_deg").c_str(),
                         getattr_or(o, "platter_deg", py::none()));
    }
}

inline void refuse_empty_part(py::handle mesh) {
    if (py::len(mesh.attr("faces")) == 0)
        refuse(py::str("the part mesh has no faces: there is nothing to machine"));
}

inline py::object tilts_over_limit(const py::list &orientations, py::handle tilt_limit_deg) {
    PyObject *b = PyNumber_Add(tilt_limit_deg.ptr(), py::float_(1e-9).ptr());
    if (!b) throw py::error_already_set();
    py::object bound = py::reinterpret_steal<py::object>(b);
    py::list bad;
    for (py::handle o : orientations) {
        py::object tilt = o.attr("tilt_deg");
        PyObject *mag = PyNumber_Absolute(tilt.ptr());
        if (!mag) throw py::error_already_set();
        py::object m = py::reinterpret_steal<py::object>(mag);
        PyObject *gt = PyObject_RichCompare(m.ptr(), bound.ptr(), Py_GT);
        if (!gt) throw py::error_already_set();
        if (truthy(py::reinterpret_steal<py::object>(gt))) bad.append(tilt);
    }
    if (bad.empty()) return py::none();
    py::list texts;
    for (py::handle t : bad) texts.append(pct("%.1f", py::make_tuple(t)));
    return py::str(", ").attr("join")(texts);
}

[[noreturn]] inline void refuse_empty_result(const Ns &ns, py::ssize_t below_z,
                                             py::ssize_t into_part, py::ssize_t spindle,
                                             py::handle profile) {
    py::object text = own::why_nothing(ns, below_z, into_part, spindle, profile);
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    throw py::error_already_set();
}

// The parameters both strategies' tables open with (the part, the tool, the poses and the setup,
// the fixture defaults as they are at load) and close with (the depth limits and the spindle
// check), in their order; each strategy puts its own keyword-only ones between.
inline std::vector<Param> strategy_params(const Ns &ns, std::vector<Param> own) {
    std::vector<Param> out{
        arg("mesh", "trimesh.Trimesh"), arg("tool", "Tool"),
        arg("orientations", "Optional[Sequence[Orientation]]", py::none()),
        kwarg("pivot", "Optional[Sequence[float]]", py::none()),
        kwarg("face_to_pivot", "float", ns("DEFAULT_FACE_TO_PIVOT")),
        kwarg("stock", nullptr, py::none()),
        kwarg("part_offset", nullptr, py::make_tuple(0.0, 0.0, 0.0))};
    for (Param &p : own) out.push_back(std::move(p));
    for (Param p : {kwarg("max_z_depth", "float", py::float_(0.0)),
                    kwarg("max_depth_into_part", "float", py::float_(0.0)),
                    kwarg("spindle", nullptr, py::none()),
                    kwarg("spindle_margin", "float", py::float_(0.5))})
        out.push_back(std::move(p));
    return out;
}

}  // namespace vt
