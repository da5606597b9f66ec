// The module's function type and its argument binding (see pyfunction.hpp).
#include "pyfunction.hpp"

#include <structmember.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vt {
namespace {

constexpr size_t kMaxParams = 32;

// Everything a function object owns. The Python-visible fields are references the garbage
// collector traverses; the C++ part is the table and the body.
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject *globals;      // the module's namespace
    PyObject *name;         // __name__
    PyObject *qualname;     // __qualname__
    PyObject *module;       // __module__
    PyObject *doc;          // __doc__
    PyObject *defaults;     // __defaults__: tuple or None
    PyObject *kwdefaults;   // __kwdefaults__ (shown read-only): dict or None
    PyObject *annotations;  // __annotations__: dict of text
    PyObject *signature;    // __signature__, built when first asked for; NULL until then
    PyObject *names;        // tuple of the parameter names, interned
    PyObject *slot_defaults;  // tuple, per parameter its default or no_default()
    PyObject *dict;         // __dict__, made when first needed
    PyObject *weakreflist;
    Py_ssize_t n_params;
    Py_ssize_t n_positional;
    Py_ssize_t first_default;  // index of the first positional parameter with a default
    Body body;
    Signature *table;  // owned: kinds and annotations for the signature; its defaults are dropped
                       // once copied, so that every reference the function holds is traversed
};

FunctionObject *as_fn(PyObject *o) { return reinterpret_cast<FunctionObject *>(o); }

// One marker object per process for "no default": never seen by Python code. Made under the GIL,
// by the first function made (which fails if it cannot be made), never freed.
PyObject *g_no_default = nullptr;
PyObject *no_default() { return g_no_default; }
PyObject *make_no_default() {
    if (!g_no_default)
        g_no_default = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type));
    if (!g_no_default) throw py::error_already_set();
    return g_no_default;
}

// ---- the TypeError texts of CPython's own argument binding ----

PyObject *quoted_list(const std::vector<PyObject *> &names) {
    // 'a'; 'a' and 'b'; 'a', 'b', and 'c'
    std::vector<py::object> reprs;
    for (PyObject *n : names) {
        PyObject *r = PyObject_Repr(n);
        if (!r) return nullptr;
        reprs.push_back(py::reinterpret_steal<py::object>(r));
    }
    const size_t len = reprs.size();
    if (len == 1) return reprs[0].release().ptr();
    if (len == 2) return PyUnicode_FromFormat("%U and %U", reprs[0].ptr(), reprs[1].ptr());
    py::list head;
    for (size_t i = 0; i + 2 < len; ++i) head.append(reprs[i]);
    PyObject *joined = PyUnicode_Join(py::str(", ").ptr(), head.ptr());
    if (!joined) return nullptr;
    PyObject *out = PyUnicode_FromFormat("%U, %U, and %U", joined, reprs[len - 2].ptr(),
                                         reprs[len - 1].ptr());
    Py_DECREF(joined);
    return out;
}

void missing_arguments(FunctionObject *f, const char *kind, const std::vector<PyObject *> &names) {
    PyObject *list = quoted_list(names);
    if (!list) return;
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required %s argument%s: %U", f->qualname,
                 static_cast<Py_ssize_t>(names.size()), kind, names.size() == 1 ? "" : "s", list);
    Py_DECREF(list);
}

void too_many_positional(FunctionObject *f, Py_ssize_t given, Py_ssize_t kwonly_given) {
    const Py_ssize_t defcount = f->n_positional - f->first_default;
    const Py_ssize_t argcount = f->n_positional;
    bool plural;
    PyObject *sig;
    if (defcount) {
        plural = true;
        sig = PyUnicode_FromFormat("from %zd to %zd", argcount - defcount, argcount);
    } else {
        plural = argcount != 1;
        sig = PyUnicode_FromFormat("%zd", argcount);
    }
    if (!sig) return;
    PyObject *kwonly_sig;
    if (kwonly_given) {
        kwonly_sig = PyUnicode_FromFormat(" positional argument%s (and %zd keyword-only argument%s)",
                                          given != 1 ? "s" : "", kwonly_given,
                                          kwonly_given != 1 ? "s" : "");
    } else {
        kwonly_sig = PyUnicode_FromString("");
    }
    if (!kwonly_sig) {
        Py_DECREF(sig);
        return;
    }
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given",
                 f->qualname, sig, plural ? "s" : "", given, kwonly_sig,
                 given == 1 && !kwonly_given ? "was" : "were");
    Py_DECREF(sig);
    Py_DECREF(kwonly_sig);
}

// The parameter a keyword names: the very object first (names are interned), then by ==, as
// Python compares a keyword that is an equal string or a str subclass; -2 when == raised.
Py_ssize_t find_param(FunctionObject *f, PyObject *key) {
    PyObject *const *names = &PyTuple_GET_ITEM(f->names, 0);
    for (Py_ssize_t i = 0; i < f->n_params; ++i)
        if (names[i] == key) return i;
    for (Py_ssize_t i = 0; i < f->n_params; ++i) {
        const int eq = PyObject_RichCompareBool(key, names[i], Py_EQ);
        if (eq > 0) return i;
        if (eq < 0) return -2;
    }
    return -1;
}

// Binds the call's arguments to the table as a Python function would; false with a TypeError set.
bool bind(FunctionObject *f, PyObject *const *args, size_t nargsf, PyObject *kwnames,
          PyObject **slots) {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    for (Py_ssize_t i = 0; i < f->n_params; ++i) slots[i] = nullptr;
    const Py_ssize_t copied = nargs < f->n_positional ? nargs : f->n_positional;
    for (Py_ssize_t i = 0; i < copied; ++i) slots[i] = args[i];
    if (kwnames) {
        const Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nk; ++k) {
            PyObject *key = PyTuple_GET_ITEM(kwnames, k);
            const Py_ssize_t i = find_param(f, key);
            if (i == -2) return false;
            if (i < 0) {
                PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                             f->qualname, key);
                return false;
            }
            if (slots[i]) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                             f->qualname, key);
                return false;
            }
            slots[i] = args[nargs + k];
        }
    }
    if (nargs > f->n_positional) {
        Py_ssize_t kwonly_given = 0;
        for (Py_ssize_t i = f->n_positional; i < f->n_params; ++i) kwonly_given += slots[i] != nullptr;
        too_many_positional(f, nargs, kwonly_given);
        return false;
    }
    std::vector<PyObject *> missing;
    for (Py_ssize_t i = nargs; i < f->first_default; ++i)
        if (!slots[i]) missing.push_back(PyTuple_GET_ITEM(f->names, i));
    if (!missing.empty()) {
        missing_arguments(f, "positional", missing);
        return false;
    }
    for (Py_ssize_t i = f->first_default; i < f->n_params; ++i) {
        if (slots[i]) continue;
        PyObject *d = PyTuple_GET_ITEM(f->slot_defaults, i);
        if (d != no_default()) {
            slots[i] = d;
        } else {
            missing.push_back(PyTuple_GET_ITEM(f->names, i));
        }
    }
    if (!missing.empty()) {
        missing_arguments(f, "keyword-only", missing);
        return false;
    }
    return true;
}

// After the collector cleared the function (its cycle is being freed) it refuses everything that
// needs the namespace or the defaults; false with a RuntimeError set.
bool still_whole(FunctionObject *f) {
    if (f->globals && f->slot_defaults) return true;
    PyErr_Format(PyExc_RuntimeError, "%U() has lost its module namespace", f->qualname);
    return false;
}

PyObject *fn_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    FunctionObject *f = as_fn(self);
    if (!still_whole(f)) return nullptr;
    PyObject *slots[kMaxParams];
    if (!bind(f, args, nargsf, kwnames, slots)) return nullptr;
    try {
        const Ns ns(py::reinterpret_borrow<py::dict>(f->globals));
        py::object r = f->body(ns, Args(slots, static_cast<size_t>(f->n_params)));
        if (!r) return Py_NewRef(Py_None);
        return r.release().ptr();
    } catch (...) {  // as pybind11 translates what its own functions throw
        py::detail::try_translate_exceptions();
    }
    return nullptr;
}

int fn_traverse(PyObject *self, visitproc visit, void *arg) {
    FunctionObject *f = as_fn(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->globals);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->signature);
    Py_VISIT(f->names);
    Py_VISIT(f->slot_defaults);
    Py_VISIT(f->dict);
    return 0;
}

// Drops every reference that can take part in a cycle. The names (text) stay until the object
// goes, so a call or a look-up made while the cycle is being freed fails cleanly.
int fn_clear(PyObject *self) {
    FunctionObject *f = as_fn(self);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->signature);
    Py_CLEAR(f->slot_defaults);
    Py_CLEAR(f->dict);
    return 0;
}

void fn_dealloc(PyObject *self) {
    FunctionObject *f = as_fn(self);
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (f->weakreflist) PyObject_ClearWeakRefs(self);
    fn_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->names);
    delete f->table;
    f->table = nullptr;
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject *fn_repr(PyObject *self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_fn(self)->qualname, self);
}

// A function is a descriptor: looked up on an instance it gives a bound method.
PyObject *fn_get(PyObject *self, PyObject *obj, PyObject *) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject *or_none(PyObject *o) { return Py_NewRef(o ? o : Py_None); }

PyObject *get_name(PyObject *self, void *) { return Py_NewRef(as_fn(self)->name); }
PyObject *get_qualname(PyObject *self, void *) { return Py_NewRef(as_fn(self)->qualname); }
PyObject *get_module(PyObject *self, void *) { return Py_NewRef(as_fn(self)->module); }
PyObject *get_doc(PyObject *self, void *) { return or_none(as_fn(self)->doc); }
PyObject *get_defaults(PyObject *self, void *) { return or_none(as_fn(self)->defaults); }
// Read-only: a Python function binds by a changed __kwdefaults__, this one binds by its table.
PyObject *get_kwdefaults(PyObject *self, void *) {
    FunctionObject *f = as_fn(self);
    return f->kwdefaults ? PyDictProxy_New(f->kwdefaults) : Py_NewRef(Py_None);
}
PyObject *get_globals(PyObject *self, void *) { return or_none(as_fn(self)->globals); }
PyObject *get_annotations(PyObject *self, void *) {
    FunctionObject *f = as_fn(self);
    if (!f->annotations) f->annotations = PyDict_New();
    return Py_XNewRef(f->annotations);
}

// inspect.Signature of the table, declared types as text (as postponed annotations read).
PyObject *get_signature(PyObject *self, void *) {
    FunctionObject *f = as_fn(self);
    if (f->signature) return Py_NewRef(f->signature);
    if (!still_whole(f)) return nullptr;
    try {
        py::module_ inspect = py::module_::import("inspect");
        py::object parameter = inspect.attr("Parameter");
        py::object empty = parameter.attr("empty");
        py::list params;
        for (Py_ssize_t i = 0; i < f->n_params; ++i) {
            const Param &p = f->table->params[static_cast<size_t>(i)];
            PyObject *d = PyTuple_GET_ITEM(f->slot_defaults, i);
            py::object kind = parameter.attr(p.kw_only ? "KEYWORD_ONLY" : "POSITIONAL_OR_KEYWORD");
            py::object dflt = d == no_default() ? empty : py::reinterpret_borrow<py::object>(d);
            py::object ann = p.annotation ? py::object(py::str(p.annotation)) : empty;
            params.append(parameter(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(f->names, i)),
                                    kind, py::arg("default") = dflt, py::arg("annotation") = ann));
        }
        py::object ret = f->table->returns ? py::object(py::str(f->table->returns)) : empty;
        py::object sig = inspect.attr("Signature")(params, py::arg("return_annotation") = ret);
        // building it ran Python code: another thread may have stored one, or a collection
        // cleared the function, meanwhile
        if (!f->signature && f->slot_defaults) f->signature = sig.release().ptr();
        return Py_NewRef(f->signature ? f->signature : sig.ptr());
    } catch (...) {  // as pybind11 translates what its own functions throw
        py::detail::try_translate_exceptions();
        return nullptr;
    }
}

// Pickled by reference: the module and qualified name find it again.
PyObject *fn_reduce(PyObject *self, PyObject *) { return Py_NewRef(as_fn(self)->qualname); }

PyGetSetDef kGetSet[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"__module__", get_module, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, nullptr, nullptr, nullptr},
    {"__annotations__", get_annotations, nullptr, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kMethods[] = {
    {"__reduce__", fn_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef kMembers[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(FunctionObject, vectorcall), Py_READONLY,
     nullptr},
    {"__dictoffset__", Py_T_PYSSIZET, offsetof(FunctionObject, dict), Py_READONLY, nullptr},
    {"__weaklistoffset__", Py_T_PYSSIZET, offsetof(FunctionObject, weakreflist), Py_READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot kTypeSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(fn_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(fn_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(fn_clear)},
    {Py_tp_repr, reinterpret_cast<void *>(fn_repr)},
    {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void *>(fn_get)},
    {Py_tp_getset, kGetSet},
    {Py_tp_methods, kMethods},
    {Py_tp_members, kMembers},
    {0, nullptr},
};

PyType_Spec kTypeSpec = {
    "vardo_trunnion.function",
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION |
        Py_TPFLAGS_IMMUTABLETYPE,
    kTypeSlots,
};

// The function types of the loads running on this thread, innermost last: made by LoadScope, the
// last one read by make_function. A load may run inside another (a host object the start-up calls
// loads the module again) or beside one on another thread (while this one waits without the GIL).
thread_local std::vector<PyObject *> t_load_types;

// The docstring: "name(a: float, b=0.0, *, c=None) -> list", then what the function does.
std::string docstring(const Signature &sig) {
    std::string out = sig.name;
    out += "(";
    bool first = true, star = false;
    for (const Param &p : sig.params) {
        if (!first) out += ", ";
        first = false;
        if (p.kw_only && !star) {
            out += "*, ";
            star = true;
        }
        out += p.name;
        if (p.annotation) {
            out += ": ";
            out += p.annotation;
        }
        if (p.default_value) {
            out += p.annotation ? " = " : "=";
            out += py::repr(p.default_value).cast<std::string>();
        }
    }
    out += ")";
    if (sig.returns) {
        out += " -> ";
        out += sig.returns;
    }
    if (sig.doc) {
        out += "\n\n";
        out += sig.doc;
    }
    return out;
}

}  // namespace

py::object make_function(py::module_ &m, Signature sig, Body body) {
    if (sig.params.size() > kMaxParams) throw std::length_error("too many parameters");
    if (t_load_types.empty())
        throw std::logic_error("functions are made only while the module loads");
    auto *type = reinterpret_cast<PyTypeObject *>(t_load_types.back());
    PyObject *raw = type->tp_alloc(type, 0);
    if (!raw) throw py::error_already_set();
    py::object self = py::reinterpret_steal<py::object>(raw);
    FunctionObject *f = as_fn(raw);
    f->vectorcall = fn_vectorcall;
    f->body = body;
    f->table = new Signature(sig);
    f->n_params = static_cast<Py_ssize_t>(sig.params.size());

    f->globals = Py_NewRef(PyModule_GetDict(m.ptr()));
    f->name = py::str(sig.name).release().ptr();
    PyUnicode_InternInPlace(&f->name);
    f->qualname = py::str(sig.qualname ? sig.qualname : sig.name).release().ptr();
    f->module = py::object(m.attr("__name__")).release().ptr();
    f->doc = py::str(docstring(sig)).release().ptr();

    py::tuple names(f->n_params), slot_defaults(f->n_params);
    py::list defaults;
    py::dict kwdefaults, annotations;
    Py_ssize_t n_positional = 0, first_default = -1;
    bool seen_kw_only = false;
    for (Py_ssize_t i = 0; i < f->n_params; ++i) {
        const Param &p = sig.params[static_cast<size_t>(i)];
        PyObject *name = PyUnicode_InternFromString(p.name);
        if (!name) throw py::error_already_set();
        PyTuple_SET_ITEM(names.ptr(), i, name);
        if (p.kw_only) {
            seen_kw_only = true;
        } else {
            if (seen_kw_only) throw std::logic_error("positional parameter after keyword-only");
            ++n_positional;
        }
        PyObject *d = p.default_value ? p.default_value.ptr() : make_no_default();
        PyTuple_SET_ITEM(slot_defaults.ptr(), i, Py_NewRef(d));
        if (p.default_value) {
            if (p.kw_only) {
                kwdefaults[py::handle(name)] = p.default_value;
            } else {
                if (first_default < 0) first_default = i;
                defaults.append(p.default_value);
            }
        } else if (!p.kw_only && first_default >= 0) {
            throw std::logic_error("parameter without a default after one with a default");
        }
        if (p.annotation) annotations[py::handle(name)] = py::str(p.annotation);
    }
    if (sig.returns) annotations["return"] = py::str(sig.returns);
    f->n_positional = n_positional;
    f->first_default = first_default < 0 ? n_positional : first_default;
    f->names = names.release().ptr();
    f->slot_defaults = slot_defaults.release().ptr();
    f->defaults = defaults.empty() ? nullptr : py::tuple(defaults).release().ptr();
    f->kwdefaults = kwdefaults.empty() ? nullptr : kwdefaults.release().ptr();
    f->annotations = annotations.release().ptr();
    for (Param &p : f->table->params) p.default_value = py::object();
    return self;
}

LoadScope::LoadScope() {
    py::object type = py::reinterpret_steal<py::object>(PyType_FromSpec(&kTypeSpec));
    if (!type) throw py::error_already_set();
    t_load_types.push_back(type.ptr());
    type.release();
}

LoadScope::~LoadScope() {
    Py_DECREF(t_load_types.back());
    t_load_types.pop_back();
}

void define(py::module_ &m, Signature sig, Body body) {
    const char *name = sig.name;
    m.attr(name) = make_function(m, std::move(sig), body);
}

}  // namespace vt
