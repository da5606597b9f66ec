// The approach test and the whole-part links.
//   _is_approach(seg, nxt, exempt_ids) -> bool: the rapid seg is an approach when the next input
//     move nxt is a cutting move at its X and Y (within 1e-09 mm) more than 1e-09 mm lower, and
//     seg is not marked clearance_verified or its id() is in exempt_ids.
//   whole_part_links(tp, clearance, feed_plane_ids) -> tp: one program a machine can run. It
//     opens with a rapid to X0 Y0 at the clearance with both rotaries at 0; before every pose
//     change (b_deg, c_deg compared exactly with the previous result move's) it retracts to the
//     clearance, indexes the rotaries there and traverses to above the new pose's first move;
//     it raises every rapid that is not an approach to the clearance (never lowers one), and it
//     closes with a retract and a return of both rotaries to 0. tp.segments is replaced by the
//     new list and tp.required_safe_z set to the clearance object, both only at the end.
// Link moves are rapids at Z = clearance. The positions the links read (each rapid and the move
// after it, the moves whose X and Y a link move takes) must be finite: anything else is a broken
// toolpath (RuntimeError naming the move's index). Work mm, angles degrees.
#include "links.hpp"

#include "../bindings.hpp"
#include "../calls.hpp"
#include "../host/types.hpp"

namespace vt {
namespace {

// `a != b` for a move type against a member: the member itself is taken as equal without
// asking, anything else is compared by value.
bool differs(py::handle a, py::handle b) {
    if (a.ptr() == b.ptr()) return false;
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE);
    if (!r) throw py::error_already_set();
    return truthy(py::reinterpret_steal<py::object>(r));
}

// The pose members compared as a tuple compares them: identity first, then ==.
bool same(py::handle a, py::handle b) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// float(s.<coordinate>) of the rapid or the move after it, for the approach test; one that is
// not finite breaks the toolpath's contract.
double coordinate(py::handle s, PyObject *name, const char *field, const char *which) {
    const double v = float_attr(s, name);
    if (!std::isfinite(v)) {
        broken_host("the toolpath",
                    pct("%s with %s = %r; every coordinate of a move must be a finite number",
                        py::make_tuple(which, field, v)));
    }
    return v;
}

// s.x and s.y of the move at `index`, each checked finite: a link move takes them.
struct XY {
    py::object x, y;
};
XY position(py::handle s, py::ssize_t index) {
    XY p{getattr_fast(s, VT_NAME("x")), getattr_fast(s, VT_NAME("y"))};
    move_coordinate(to_float(p.x), index, "x");
    move_coordinate(to_float(p.y), index, "y");
    return p;
}

// float(s.z) of the move at `index`, checked finite with s.x and s.y, all of which the approach
// test may read.
double checked_z(py::handle s, py::ssize_t index) {
    position(s, index);
    return move_coordinate(float_attr(s, VT_NAME("z")), index, "z");
}

// Every link move and raised rapid is written at the clearance: it must be a finite number.
double finite_clearance(py::handle c) {
    double v = PyFloat_AsDouble(c.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        v = NAN;
    }
    if (!std::isfinite(v))
        refuse(py::str("clearance must be a finite number, got {!r}").format(c));
    return v;
}

// The last move of the result so far: the object (the start move at index -1) and its pose.
struct Last {
    py::object move, b, c;
    py::ssize_t index;
};

}  // namespace

void def_is_approach(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_is_approach",
                     {arg("seg"), arg("nxt"), arg("exempt_ids", nullptr,
                                                  py::reinterpret_steal<py::object>(
                                                      PyFrozenSet_New(nullptr)))},
                     nullptr,
                     "Whether the rapid seg is an approach that keeps its height: nxt is a "
                     "cutting move at its X and Y more than 1e-09 mm lower, and seg is not "
                     "marked clearance_verified or its id() is in exempt_ids."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle seg = a[0], nxt = a[1], exempt = a[2];
               const py::object ident =
                   py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(seg.ptr()));
               if (!ident) throw py::error_already_set();
               const int is_exempt = PySequence_Contains(exempt.ptr(), ident.ptr());
               if (is_exempt < 0) throw py::error_already_set();
               if (!is_exempt && truthy(getattr_fast(seg, VT_NAME("clearance_verified"))))
                   return py::bool_(false);
               if (nxt.is_none() || differs(getattr_fast(nxt, VT_NAME("move")), host::feed(ns)))
                   return py::bool_(false);
               const char *next = "the move after a rapid", *rapid = "a rapid";
               const double nx = coordinate(nxt, VT_NAME("x"), "x", next);
               if (!same_column(nx, coordinate(seg, VT_NAME("x"), "x", rapid)))
                   return py::bool_(false);
               const double ny = coordinate(nxt, VT_NAME("y"), "y", next);
               if (!same_column(ny, coordinate(seg, VT_NAME("y"), "y", rapid)))
                   return py::bool_(false);
               const double nz = coordinate(nxt, VT_NAME("z"), "z", next);
               return py::bool_(descends_onto(nz, coordinate(seg, VT_NAME("z"), "z", rapid)));
           });
}

void def_whole_part_links(py::module_ &m, const Ns &) {
    define(m,
           Signature{"whole_part_links",
                     {arg("tp"), arg("clearance"), arg("feed_plane_ids", nullptr, py::none())},
                     nullptr,
                     "Link the poses of the toolpath into one program: retract, index and "
                     "traverse at the clearance (work Z, mm) at every pose change, local rapids "
                     "raised to it except approaches, opening at X0 Y0 and closing with a "
                     "retract and both rotaries at 0. Returns tp."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle tp = a[0], clearance = a[1], feed_plane_ids = a[2];
               const double clear = finite_clearance(clearance);
               PyObject *ex = PyFrozenSet_New(truthy(feed_plane_ids) ? feed_plane_ids.ptr()
                                                                     : nullptr);
               if (!ex) throw py::error_already_set();
               const py::object exempt = py::reinterpret_steal<py::object>(ex);
               const py::object rapid = host::rapid(ns);
               const py::object zero = py::float_(0.0);
               py::list out;
               auto emit = [&](py::handle s) {
                   if (PyList_Append(out.ptr(), s.ptr()) < 0) throw py::error_already_set();
               };
               auto link = [&](const py::object &x, const py::object &y, const py::object &c,
                               const py::object &b) {
                   emit(host::link_segment(ns, x, y, clearance, c, b, rapid));
               };
               link(zero, zero, zero, zero);
               Last last{out[py::int_(0)], zero, zero, -1};

               const py::object segs = getattr_fast(tp, VT_NAME("segments"));
               for (py::ssize_t i = 0;; ++i) {
                   const py::ssize_t n = PySequence_Size(segs.ptr());
                   if (n < 0) throw py::error_already_set();
                   if (i >= n) break;
                   const py::object seg =
                       py::reinterpret_steal<py::object>(PySequence_GetItem(segs.ptr(), i));
                   if (!seg) throw py::error_already_set();
                   py::object b = getattr_fast(seg, VT_NAME("b_deg"));
                   py::object c = getattr_fast(seg, VT_NAME("c_deg"));
                   if (!(same(b, last.b) && same(c, last.c))) {
                       const XY from = position(last.move, last.index);
                       link(from.x, from.y, last.c, last.b);  // retract
                       link(from.x, from.y, c, b);            // index
                       const XY to = position(seg, i);
                       link(to.x, to.y, c, b);                // traverse
                   }
                   const py::object move = getattr_fast(seg, VT_NAME("move"));
                   if (move.ptr() == rapid.ptr() || py_eq(move, rapid)) {
                       const double z = checked_z(seg, i);
                       py::object nxt = py::none();
                       if (i + 1 < n) {
                           nxt = py::reinterpret_steal<py::object>(
                               PySequence_GetItem(segs.ptr(), i + 1));
                           if (!nxt) throw py::error_already_set();
                           // A rapid that ends a pose is followed on the machine by the retract,
                           // the index and the traverse, never by the next pose's first cut: it
                           // is no approach, whatever its shape, and goes up to the clearance.
                           if (!(same(getattr_fast(nxt, VT_NAME("b_deg")), b) &&
                                 same(getattr_fast(nxt, VT_NAME("c_deg")), c)))
                               nxt = py::none();
                           else
                               checked_z(nxt, i + 1);
                       }
                       if (!own::is_approach(ns, seg, nxt, exempt)) {
                           const py::object raised =
                               raised_to(z, clear) ? py::reinterpret_borrow<py::object>(clearance)
                                                   : py::object(py::float_(z));
                           if (PyObject_SetAttr(seg.ptr(), VT_NAME("z"), raised.ptr()) < 0)
                               throw py::error_already_set();
                       }
                   }
                   emit(seg);
                   last = Last{seg, std::move(b), std::move(c), i};
               }
               const XY end = position(last.move, last.index);
               link(end.x, end.y, last.c, last.b);  // final retract
               link(end.x, end.y, zero, zero);      // home
               tp.attr("segments") = out;
               tp.attr("required_safe_z") = clearance;
               return py::reinterpret_borrow<py::object>(tp);
           });
}

}  // namespace vt
