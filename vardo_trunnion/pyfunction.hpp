// The module's function objects. Every function the start-up creates is described once, by a
// signature table (parameter names and kinds, defaults evaluated at load, declared types as text),
// from which come its docstring's signature line, inspect.signature, __annotations__,
// __defaults__ / __kwdefaults__ and its argument binding, with the TypeError texts CPython gives
// a Python function of the same signature. The objects are of a callable type created per load
// (vectorcall, garbage-collected, a descriptor like a Python function, pickled by qualified name,
// weakly referenced and given attributes as a Python function is).
// A function holds the module's namespace as a Python function holds its globals, visibly to the
// garbage collector; its body gets that namespace and the bound arguments when it is called.
#pragma once

#include "pysem.hpp"

#include <vector>

namespace vt {

// One parameter: positional-or-keyword, or keyword-only; required when it has no default.
struct Param {
    const char *name;
    const char *annotation = nullptr;  // the declared type as text; nullptr: none declared
    py::object default_value;          // empty: required
    bool kw_only = false;
};

// Parameter builders, in the order a Python `def` would write them.
inline Param arg(const char *name, const char *annotation = nullptr) {
    return Param{name, annotation, py::object(), false};
}
inline Param arg(const char *name, const char *annotation, py::object default_value) {
    return Param{name, annotation, std::move(default_value), false};
}
inline Param kwarg(const char *name, const char *annotation, py::object default_value) {
    return Param{name, annotation, std::move(default_value), true};
}

// The arguments of one call, bound to the table's parameters in order, defaults filled in.
// Borrowed: valid for the duration of the call.
class Args {
  public:
    Args(PyObject *const *items, size_t n) : items_(items), n_(n) {}
    py::handle operator[](size_t i) const { return items_[i]; }
    py::object get(size_t i) const { return py::reinterpret_borrow<py::object>(items_[i]); }
    size_t size() const { return n_; }

  private:
    PyObject *const *items_;
    size_t n_;
};

// A function's body: the module namespace (read when the call runs) and the bound arguments.
// It returns the result (py::none() for None) or throws; exceptions leave as Python exceptions.
using Body = py::object (*)(const Ns &ns, const Args &args);

struct Signature {
    const char *name;
    std::vector<Param> params;  // positional-or-keyword ones first, then keyword-only ones
    const char *returns;        // the declared result type as text; nullptr: none declared
    const char *doc;            // what the function does, with units
    const char *qualname = nullptr;  // defaults to name
};

// The function type of one load: created when the start-up begins and held, after it ends, only
// by the functions made meanwhile (no name in the namespace refers to it). Scopes nest, and each
// thread has its own.
class LoadScope {
  public:
    LoadScope();
    ~LoadScope();
    LoadScope(const LoadScope &) = delete;
    LoadScope &operator=(const LoadScope &) = delete;
};

// Creates the function and binds it in the module's namespace under sig.name.
void define(py::module_ &m, Signature sig, Body body);

// Creates the function without binding it (a record's method: qualname "Record.method").
py::object make_function(py::module_ &m, Signature sig, Body body);

}  // namespace vt
