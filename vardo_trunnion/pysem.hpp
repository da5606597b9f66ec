// Python semantics used by every piece of glue: conversions, truth tests, attribute reads,
// %-formatting and unpacking behave exactly as the equivalent Python expression would, and any
// failure leaves as the original Python exception (py::error_already_set).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace vt {
namespace py = pybind11;

// float(obj): PyNumber_Float, so the text "42.5" reads as 42.5.
inline double to_float(py::handle o) {
    PyObject *f = PyNumber_Float(o.ptr());
    if (!f) throw py::error_already_set();
    double v = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return v;
}

// float(obj) kept as a Python object (what a Python caller would hold).
inline py::object py_float(py::handle o) {
    PyObject *f = PyNumber_Float(o.ptr());
    if (!f) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(f);
}

// int(obj): PyNumber_Long, truncating toward zero.
inline py::object py_int(py::handle o) {
    PyObject *i = PyNumber_Long(o.ptr());
    if (!i) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(i);
}

// bool(obj).
inline bool truthy(py::handle o) {
    int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// `limit is None or not limit or limit <= 0`: the test that switches a limit off. The comparison
// with 0 only runs after the None and zero tests, so None never reaches it.
inline bool is_off(py::handle limit) {
    if (limit.is_none() || !truthy(limit)) return true;
    py::int_ zero(0);
    PyObject *r = PyObject_RichCompare(limit.ptr(), zero.ptr(), Py_LE);
    if (!r) throw py::error_already_set();
    py::object res = py::reinterpret_steal<py::object>(r);
    return truthy(res);
}

// `a == b` and `a != b`, by value.
inline bool py_eq(py::handle a, py::handle b) {
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
    if (!r) throw py::error_already_set();
    py::object res = py::reinterpret_steal<py::object>(r);
    return truthy(res);
}

// getattr(obj, name, default).
inline py::object getattr_or(py::handle obj, const char *name, py::handle dflt) {
    PyObject *r = PyObject_GetAttrString(obj.ptr(), name);
    if (r) return py::reinterpret_steal<py::object>(r);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(dflt);
}

// getattr(obj, name, default) through an interned name.
inline py::object getattr_or(py::handle obj, PyObject *name, py::handle dflt) {
    PyObject *r = PyObject_GetAttr(obj.ptr(), name);
    if (r) return py::reinterpret_steal<py::object>(r);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(dflt);
}

// list(obj): a new list of the items of any iterable.
inline py::list py_list(py::handle obj) {
    PyObject *r = PySequence_List(obj.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(r);
}

// Attribute read through an interned name: one lookup per field on per-move paths.
inline py::object getattr_fast(py::handle obj, PyObject *name) {
    PyObject *r = PyObject_GetAttr(obj.ptr(), name);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

inline double float_attr(py::handle obj, PyObject *name) {
    PyObject *r = PyObject_GetAttr(obj.ptr(), name);
    if (!r) throw py::error_already_set();
    if (PyFloat_CheckExact(r)) {
        double v = PyFloat_AS_DOUBLE(r);
        Py_DECREF(r);
        return v;
    }
    py::object keep = py::reinterpret_steal<py::object>(r);
    return to_float(keep);
}

// An interned attribute name that lives for the process.
inline PyObject *interned(const char *s) {
    PyObject *u = PyUnicode_InternFromString(s);
    if (!u) throw py::error_already_set();
    return u;  // deliberately immortal: shared by every call
}
#define VT_NAME(s) ([]() -> PyObject * { static PyObject *n = ::vt::interned(s); return n; }())

// fmt % args, through Python's own str.__mod__, so every message matches Python to the digit.
inline py::str pct(const char *fmt, const py::tuple &args) {
    PyObject *r = PyUnicode_Format(py::str(fmt).ptr(), args.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(r);
}

// ValueError with the exact text: the refusal of an invalid job, for the operator.
[[noreturn]] inline void refuse(const py::str &msg) {
    PyErr_SetObject(PyExc_ValueError, msg.ptr());
    throw py::error_already_set();
}

// RuntimeError "<operation> gave <what>": a host operation broke what the module relies on.
[[noreturn]] inline void broken_host(const char *operation, const py::str &what) {
    py::str msg = py::str("{} gave {}").format(operation, what);
    PyErr_SetObject(PyExc_RuntimeError, msg.ptr());
    throw py::error_already_set();
}

// A setting that must be a number: NaN or +inf is refused, naming the parameter and its value.
// None, -inf and anything float() cannot read pass untouched (they keep their own meaning, or
// fail later exactly where they failed before).
inline void refuse_nonfinite(const char *name, py::handle value) {
    if (value.is_none()) return;
    PyObject *f = PyNumber_Float(value.ptr());
    if (!f) {
        PyErr_Clear();
        return;
    }
    const double v = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    if (std::isnan(v) || v == HUGE_VAL)
        refuse(py::str("{} must be a finite number, got {!r}").format(name, value));
}

// `a, b, ... = obj`, with Python's own errors for a non-iterable or a wrong count.
inline std::vector<py::object> unpack(py::handle obj, size_t n) {
    PyObject *it = PyObject_GetIter(obj.ptr());
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(obj.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        PyObject *item = PyIter_Next(it);
        if (!item) {
            if (PyErr_Occurred()) throw py::error_already_set();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)",
                         n, i);
            throw py::error_already_set();
        }
        out.push_back(py::reinterpret_steal<py::object>(item));
    }
    PyObject *extra = PyIter_Next(it);
    if (extra) {
        Py_DECREF(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", n);
        throw py::error_already_set();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return out;
}

// `from module import name`, with the import error Python gives for a missing name.
inline py::object import_from(const char *module, const char *name) {
    py::module_ mod = py::module_::import(module);
    PyObject *r = PyObject_GetAttrString(mod.ptr(), name);
    if (r) return py::reinterpret_steal<py::object>(r);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    py::object path = getattr_or(mod, "__file__", py::none());
    py::str msg = path.is_none()
                      ? pct("cannot import name %r from %r (unknown location)",
                            py::make_tuple(name, module))
                      : pct("cannot import name %r from %r (%s)", py::make_tuple(name, module, path));
    py::object err = py::reinterpret_borrow<py::object>(PyExc_ImportError)(
        msg, py::arg("name") = module, py::arg("path") = path);
    PyErr_SetObject(PyExc_ImportError, err.ptr());
    throw py::error_already_set();
}

// A C-contiguous float64 array of obj (numpy's own conversion and errors).
using f64array = py::array_t<double, py::array::c_style | py::array::forcecast>;
inline f64array as_f64(py::handle obj) { return f64array(py::reinterpret_borrow<py::object>(obj)); }

// np.asarray(obj, dtype=float) that must hold exactly three numbers.
inline std::array<double, 3> vec3(py::handle obj, const char *what) {
    f64array a = as_f64(obj);
    if (a.size() != 3) {
        refuse(pct("%s must be three numbers, got %d", py::make_tuple(what, a.size())));
    }
    const double *p = a.data();
    return {p[0], p[1], p[2]};
}

// A new (3,) float64 array.
inline py::array_t<double> array3(double a, double b, double c) {
    py::array_t<double> out(3);
    double *p = out.mutable_data();
    p[0] = a;
    p[1] = b;
    p[2] = c;
    return out;
}
inline py::array_t<double> array3(const std::array<double, 3> &v) { return array3(v[0], v[1], v[2]); }

// An angle as the runtime's math functions take it (PyFloat_AsDouble): a real number, or an
// object with __float__ or __index__; text is refused with their TypeError.
inline double as_real(py::handle o) {
    double v = PyFloat_AsDouble(o.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// An orientation's (tilt_deg, platter_deg), read in that order (C++ leaves the order of two
// reads in one call expression open, and the first missing field is the one to report).
struct Angles {
    py::object tilt, platter;
};
inline Angles read_angles(py::handle o) {
    py::object tilt = o.attr("tilt_deg");
    py::object platter = o.attr("platter_deg");
    return {tilt, platter};
}

// The module's own namespace, read when a call runs (as a Python function reads its globals,
// then the builtins), so a host or a test that rebinds a name is seen. Like a function's globals
// it is held strongly: a function kept by the host works after the module object is dropped.
class Ns {
  public:
    explicit Ns(const py::module_ &module)
        : globals_(py::reinterpret_borrow<py::dict>(PyModule_GetDict(module.ptr()))) {}
    explicit Ns(const py::dict &globals) : globals_(globals) {}
    py::object operator()(const char *name) const {
        PyObject *r = PyDict_GetItemString(globals_.ptr(), name);  // borrowed
        if (!r) {
            PyObject *builtins = PyEval_GetBuiltins();  // borrowed
            r = builtins ? PyDict_GetItemString(builtins, name) : nullptr;
        }
        if (!r) {
            PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
            throw py::error_already_set();
        }
        return py::reinterpret_borrow<py::object>(r);
    }
    // The same through an interned name (VT_NAME), for lookups made once per move.
    py::object operator()(PyObject *name) const {
        PyObject *r = PyDict_GetItemWithError(globals_.ptr(), name);  // borrowed
        if (!r && !PyErr_Occurred()) {
            PyObject *builtins = PyEval_GetBuiltins();  // borrowed
            r = builtins ? PyDict_GetItemWithError(builtins, name) : nullptr;
        }
        if (!r) {
            if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
            throw py::error_already_set();
        }
        return py::reinterpret_borrow<py::object>(r);
    }

  private:
    py::dict globals_;
};

// "<name>[<index>]<field>": the name of one item of a setting, for a refusal.
inline std::string item_name(const char *name, py::ssize_t index, const char *field = "") {
    return std::string(name) + "[" + std::to_string(index) + "]" + field;
}

// A sequence setting (a pivot, an offset) as np.asarray(obj, dtype=float) reads it: an item that
// is NaN or +inf is refused as "<name>[<i>]". What the array library cannot read passes untouched,
// to fail where the setting is read.
inline void refuse_nonfinite_items(const char *name, py::handle seq) {
    if (seq.is_none()) return;
    f64array a;
    try {
        a = as_f64(seq);
    } catch (py::error_already_set &) {
        return;
    }
    const double *p = a.data();
    for (py::ssize_t i = 0; i < a.size(); ++i) {
        if (std::isnan(p[i]) || p[i] == HUGE_VAL)
            refuse_nonfinite(item_name(name, i).c_str(), py::float_(p[i]));
    }
}

// An angle setting read as as_real reads it (its TypeError first), NaN or +inf refused.
inline double real_setting(const char *name, py::handle o) {
    const double v = as_real(o);
    refuse_nonfinite(name, o);
    return v;
}

// A coordinate read from the move at `index` of the list a filter or check was given. The host's
// moves are finite; anything else (NaN, either infinity) is a broken contract, never a silent pass.
inline double move_coordinate(double v, py::ssize_t index, const char *coordinate) {
    if (!std::isfinite(v)) {
        broken_host("the toolpath",
                    pct("a move at index %d with %s = %r; every coordinate of a move must be a "
                        "finite number",
                        py::make_tuple(index, coordinate, v)));
    }
    return v;
}

}  // namespace vt
