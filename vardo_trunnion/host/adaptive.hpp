// quenvel.strategy.adaptive (`_ad`): the host's adaptive clearing of one posed part, tool
// vertical, in depth-of-cut layers at a controlled engagement.
//   import_adaptive() -> the module, as `from quenvel.strategy import adaptive` on every call.
//   clear_pose(ad, rotated, tool, ...) -> the host's toolpath of one pose of the main pass; the
//     two blank keywords go only when the blank's extent in the pose is known (stock_bounds_xy
//     not None).
//   clear_residual(ad, rotated, tool, ...) -> the same for a residual round: eleven keywords, a
//     stock map of the owed material, no coverage list.
// The host appends rows to the lists it is given (coverage_report, residual_report).
// Lengths mm in the pose frame, angles degrees.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline py::object import_adaptive() {
    py::object fromlist = py::make_tuple("adaptive");
    PyObject *pkg = PyImport_ImportModuleLevel("quenvel.strategy", nullptr, nullptr,
                                               fromlist.ptr(), 0);
    if (!pkg) throw py::error_already_set();
    py::object package = py::reinterpret_steal<py::object>(pkg);
    PyObject *r = PyObject_GetAttrString(pkg, "adaptive");
    if (r) return py::reinterpret_steal<py::object>(r);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return import_from("quenvel.strategy", "adaptive");  // its ImportError text
}

// Values as the strategy worked them out: numbers already float() where the call converts them.
struct ClearSettings {
    py::object stepdown, stock_to_leave, stepover_pct, safe_z, stock_xy, max_engagement_deg;
};

// The six settings, the first keywords of both calls, in this order.
inline py::dict settings_keywords(const ClearSettings &s) {
    py::dict kw;
    kw["stepdown"] = s.stepdown;
    kw["stock_to_leave"] = s.stock_to_leave;
    kw["stepover_pct"] = s.stepover_pct;
    kw["safe_z"] = s.safe_z;
    kw["stock_xy"] = s.stock_xy;
    kw["max_engagement_deg"] = s.max_engagement_deg;
    return kw;
}

inline py::object clear_pose(py::handle ad, py::handle rotated, py::handle tool,
                             const ClearSettings &s, py::handle coverage_report,
                             py::handle stock_map, py::handle residual_report,
                             py::handle progress_label, py::handle stock_bounds_xy,
                             py::handle stock_top) {
    py::object clear = ad.attr("adaptive_clear");
    py::dict kw = settings_keywords(s);
    kw["coverage_report"] = coverage_report;
    kw["stock_map"] = stock_map;
    kw["residual_report"] = residual_report;
    kw["progress_label"] = progress_label;
    if (!stock_bounds_xy.is_none()) {
        kw["stock_bounds_xy"] = stock_bounds_xy;
        kw["stock_top"] = stock_top;
    }
    return clear(rotated, tool, **kw);
}

inline py::object clear_residual(py::handle ad, py::handle rotated, py::handle tool,
                                 const ClearSettings &s, py::handle stock_map,
                                 py::handle stock_bounds_xy, py::handle stock_top,
                                 py::handle residual_report, py::handle progress_label) {
    py::object clear = ad.attr("adaptive_clear");
    py::dict kw = settings_keywords(s);
    kw["stock_map"] = stock_map;
    kw["stock_bounds_xy"] = stock_bounds_xy;
    kw["stock_top"] = stock_top;
    kw["residual_report"] = residual_report;
    kw["progress_label"] = progress_label;
    return clear(rotated, tool, **kw);
}

}  // namespace host
}  // namespace vt
