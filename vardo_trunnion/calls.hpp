// Typed calls of the module's own functions.
//
// The rule, the same everywhere: a function of the module that calls another of the module's
// functions (a filter, `_bridge`, `seat_part`, `stock_height`, `fixture_intrusions`, ...) does so
// through the one wrapper below for that callee. The wrapper looks the name up in the module's
// namespace when the call runs, so a host or a test that rebinds the name is seen, exactly as a
// Python module's functions see each other through their globals, and it returns a C++ result.
// The one exception: per-move loops use the rotation core (setup/rotation.hpp) for `_rotation`
// and `_transform`'s rotation instead of a Python call per move.
#pragma once

#include "pysem.hpp"

namespace vt {
namespace own {

// What every drop filter gives: the kept moves (a new list of the same objects) and the count
// of input moves dropped.
struct FilterResult {
    py::object kept;
    py::ssize_t dropped;
};

// The result of `seat_part`: the seated mesh copy, the work pivot (3,) and the blank box
// (x0, y0, z0, x1, y1, z1) or None.
struct SeatedSetup {
    py::object mesh, pivot, stock_box;
};

inline py::ssize_t count_of(py::handle n) {
    PyObject *i = PyNumber_Index(n.ptr());
    if (!i) throw py::error_already_set();
    const py::ssize_t v = PyLong_AsSsize_t(i);
    Py_DECREF(i);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

inline FilterResult filter_result(py::handle r) {
    std::vector<py::object> kd = unpack(r, 2);
    return {kd[0], count_of(kd[1])};
}

// setup geometry
inline double stock_height(const Ns &ns, py::handle stock) {
    return to_float(ns("stock_height")(stock));
}
inline double stock_shortfall(const Ns &ns, py::handle mesh, py::handle stock,
                              py::handle part_offset) {
    return to_float(ns("stock_shortfall")(mesh, stock, part_offset));
}
inline void require_part_fits(const Ns &ns, py::handle mesh, py::handle stock,
                              py::handle part_offset) {
    ns("require_part_fits")(mesh, stock, part_offset);
}
inline SeatedSetup seat_part(const Ns &ns, py::handle mesh, py::handle stock,
                             py::handle face_to_pivot, py::handle part_offset) {
    std::vector<py::object> r = unpack(ns("seat_part")(mesh, stock, face_to_pivot, part_offset), 3);
    return {r[0], r[1], r[2]};
}
inline py::object ring(const Ns &ns, py::handle tilt_deg, py::handle n_around) {
    return ns("ring")(tilt_deg, n_around);
}
inline py::object default_orientations(const Ns &ns) { return ns("default_orientations")(); }
inline py::object rotation(const Ns &ns, py::handle tilt_deg, py::handle platter_deg) {
    return ns("_rotation")(tilt_deg, platter_deg);
}
inline py::object transform(const Ns &ns, py::handle tilt_deg, py::handle platter_deg,
                            py::handle pivot) {
    return ns("_transform")(tilt_deg, platter_deg, pivot);
}
inline py::object assign_faces(const Ns &ns, py::handle mesh, py::handle orientations) {
    return ns("assign_faces")(mesh, orientations);
}

// move filters
inline void bridge(const Ns &ns, py::handle kept, py::handle s, py::handle lift) {
    ns("_bridge")(kept, s, lift);
}
inline FilterResult drop_below_z(const Ns &ns, py::handle segs, py::handle limit,
                                 py::handle safe_z) {
    return filter_result(ns("_drop_below_z")(segs, limit, safe_z));
}
inline py::object pose_envelope(const Ns &ns, py::handle rotated_mesh, py::handle limit) {
    return ns("_pose_envelope")(rotated_mesh, limit);
}
inline double deepest_kept(const Ns &ns, py::handle segs, py::handle envelope) {
    return to_float(ns("_deepest_kept")(segs, envelope));
}
inline FilterResult drop_too_deep(const Ns &ns, py::handle segs, py::handle envelope,
                                  py::handle limit, py::handle safe_z) {
    return filter_result(ns("_drop_too_deep")(segs, envelope, limit, safe_z));
}
inline FilterResult drop_spindle_collisions(const Ns &ns, py::handle segs, py::handle orientation,
                                            py::handle pivot, py::handle mesh, py::handle tool,
                                            py::handle profile, py::handle margin,
                                            py::handle safe_z) {
    return filter_result(ns("_drop_spindle_collisions")(segs, orientation, pivot, mesh, tool,
                                                        profile, margin, safe_z));
}
inline FilterResult drop_into_fixture(const Ns &ns, py::handle segs, py::handle orientation,
                                      py::handle pivot, py::handle fixture_radius,
                                      py::handle fixture_z, py::handle safe_z) {
    return filter_result(ns("_drop_into_fixture")(segs, orientation, pivot, fixture_radius,
                                                  fixture_z, safe_z));
}
inline py::object why_nothing(const Ns &ns, py::ssize_t below_z, py::ssize_t into_part,
                              py::ssize_t spindle, py::handle spindle_profile) {
    return ns("_why_nothing")(below_z, into_part, spindle, spindle_profile);
}
inline py::object column_faces(const Ns &ns, py::handle rotated, py::handle x, py::handle y,
                               double z_top) {
    return ns("_column_faces")(rotated, x, y, z_top);
}

// checks and links
// Called once per rapid: an interned lookup and a vectorcall, no argument tuple.
inline bool is_approach(const Ns &ns, py::handle seg, py::handle nxt, py::handle exempt_ids) {
    const py::object fn = ns(VT_NAME("_is_approach"));
    PyObject *args[] = {seg.ptr(), nxt.ptr(), exempt_ids.ptr()};
    PyObject *r = PyObject_Vectorcall(fn.ptr(), args, 3, nullptr);
    if (!r) throw py::error_already_set();
    return truthy(py::reinterpret_steal<py::object>(r));
}
inline py::ssize_t fixture_intrusions(const Ns &ns, py::handle segments, py::handle pivot,
                                      py::handle fixture_radius, py::handle fixture_z) {
    return count_of(ns("fixture_intrusions")(segments, pivot, fixture_radius, fixture_z));
}
inline py::dict finish_stock_check(const Ns &ns, py::handle segments, py::handle carrier,
                                   py::handle pivot, double expected) {
    return py::dict(ns("_finish_stock_check")(segments, carrier, pivot, expected));
}

}  // namespace own
}  // namespace vt
