// Bridge and drop filters over the moves of one pose (tips in the pose frame, mm; angles deg).
//   _bridge(kept, s, lift) -> None; appends to kept a rapid at Z = lift above its last move, then
//     one above s, unless lift is None or kept is empty.
//   _drop_below_z(segs, limit, safe_z): drops z < -limit.
//   _pose_envelope(rotated_mesh, limit) -> the host's depth envelope of the posed mesh, or None
//     when the limit is off.
//   _deepest_kept(segs, envelope) -> float: the deepest cutting move below the outside edge,
//     -inf when nothing was measured.
//   _drop_too_deep(segs, envelope, limit, safe_z): drops moves more than limit below the edge.
//   _drop_spindle_collisions(segs, orientation, pivot, mesh, tool, profile, margin, safe_z):
//     drops tips, undone into the work frame, where the spindle stack does not clear the mesh.
//   _drop_into_fixture(segs, orientation, pivot, fixture_radius, fixture_z, safe_z): drops tips,
//     undone into the work frame, inside the faceplate disc.
// Every drop filter returns (kept, dropped): a new list of the surviving moves (the same objects,
// in order) with a bridge before each move that follows a dropped run, and the number of input
// moves dropped. A filter that is off returns (list(segs), 0) and reads nothing more. One that is
// on refuses a setting that is NaN or +inf (ValueError naming it; fixture_z is used as given), and
// a move coordinate it reads that is not finite is a broken host contract (RuntimeError).
#include "moves.hpp"

#include "../bindings.hpp"
#include "../calls.hpp"
#include "../host/depth.hpp"
#include "../host/spindle.hpp"
#include "../host/trunnion.hpp"
#include "../host/types.hpp"

#include <limits>

namespace vt {
namespace {

py::object all_kept(py::handle segs) { return py::make_tuple(py_list(segs), 0); }

// The one drop loop: `bad(s, i)` decides for the i-th move s; the filter's off test and set-up
// have run before. lift = float(safe_z), or None for no bridges.
template <class Bad>
py::object drop_loop(const Ns &ns, py::handle segs, py::handle safe_z, Bad bad) {
    py::object lift = safe_z.is_none() ? py::none() : py_float(safe_z);
    py::list kept;
    py::ssize_t dropped = 0, i = 0;
    bool was_out = false;
    for (py::handle s : segs) {
        if (bad(s, i++)) {
            ++dropped;
            was_out = true;
            continue;
        }
        if (was_out) {
            own::bridge(ns, kept, s, lift);
            was_out = false;
        }
        if (PyList_Append(kept.ptr(), s.ptr()) < 0) throw py::error_already_set();
    }
    return py::make_tuple(kept, dropped);
}

// kept.append(Segment(src.x, src.y, lift, src.c_deg, MoveType.RAPID, b_deg=src.b_deg))
void append_rapid(const Ns &ns, py::handle kept, py::handle src, py::handle lift) {
    py::object append = kept.attr("append");
    py::object x = getattr_fast(src, VT_NAME("x"));
    py::object y = getattr_fast(src, VT_NAME("y"));
    py::object c = getattr_fast(src, VT_NAME("c_deg"));
    py::object b = getattr_fast(src, VT_NAME("b_deg"));
    append(host::bridge_rapid(ns, x, y, lift, c, b));
}

// The largest depth, NaN skipped; -inf when every depth is NaN.
double deepest_of(const double *d, py::ssize_t n) {
    double deepest = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (py::ssize_t i = 0; i < n; ++i) {
        if (std::isnan(d[i])) continue;
        if (!any || d[i] > deepest) deepest = d[i];
        any = true;
    }
    return deepest;
}

// The N x 3 float array of the tips of moves, in order.
py::array_t<double> tips_array(const std::vector<Vec3> &tips) {
    py::array_t<double> out({static_cast<py::ssize_t>(tips.size()), py::ssize_t(3)});
    double *p = out.mutable_data();
    for (const Vec3 &t : tips) {
        *p++ = t[0];
        *p++ = t[1];
        *p++ = t[2];
    }
    return out;
}

// The host's `over` answer, one truth value per move. A one-dimensional boolean array is read
// in place; anything else is taken as list(flags) and each item tested for truth.
class Flags {
  public:
    explicit Flags(py::object flags) : holder_(std::move(flags)) {
        if (py::isinstance<py::array>(holder_)) {
            py::array a = py::reinterpret_borrow<py::array>(holder_);
            if (a.ndim() == 1 && a.dtype().kind() == 'b' && a.itemsize() == 1) {
                data_ = static_cast<const char *>(a.data());
                stride_ = a.strides(0);
                size_ = a.shape(0);
                return;
            }
        }
        items_ = py_list(holder_);
        size_ = static_cast<py::ssize_t>(items_.size());
    }
    py::ssize_t size() const { return size_; }
    bool operator[](py::ssize_t i) const {
        if (data_) return data_[i * stride_] != 0;
        return truthy(PyList_GET_ITEM(items_.ptr(), i));
    }

  private:
    py::object holder_;
    py::list items_;
    const char *data_ = nullptr;
    py::ssize_t stride_ = 0, size_ = 0;
};

// Set-up shared by the spindle and faceplate filters.
struct PoseUndo {
    Mat3 r;
    Vec3 pivot;
    PoseUndo(const Angles &a, py::handle pivot_obj)
        : r(rotation_of(a)), pivot(pivot_of(pivot_obj)) {}
    static Mat3 rotation_of(const Angles &a) {
        const double tilt = real_setting("orientation.tilt_deg", a.tilt);
        return rotation(tilt, real_setting("orientation.platter_deg", a.platter));
    }
    static Vec3 pivot_of(py::handle pivot_obj) {
        refuse_nonfinite_items("pivot", pivot_obj);
        return vec3(pivot_obj, "pivot");
    }
    Vec3 operator()(py::handle s, py::ssize_t i) const { return pose_undo(r, tip_of(s, i), pivot); }
};

}  // namespace

void def_bridge(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_bridge", {arg("kept"), arg("s"), arg("lift")},
                     nullptr,
                     "Append to kept a rapid at Z = lift mm above its last move, then one at Z "
                     "= lift above the re-entry move s; nothing when lift is None or kept is "
                     "empty."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle kept = a[0], s = a[1], lift = a[2];
               if (lift.is_none() || !truthy(kept)) return py::none();
               refuse_nonfinite("lift", lift);
               py::object prev = py::reinterpret_borrow<py::object>(kept)[py::int_(-1)];
               append_rapid(ns, kept, prev, lift);
               append_rapid(ns, kept, s, lift);
               return py::none();
           });
}

void def_drop_below_z(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_drop_below_z",
                     {arg("segs"), arg("limit"), arg("safe_z")},
                     nullptr,
                     "Drop the moves more than limit mm below work Z0 (a move exactly at -limit "
                     "stays); bridges at safe_z mm. Returns (kept, dropped)."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle segs = a[0], limit = a[1], safe_z = a[2];
               if (is_off(limit)) return all_kept(segs);
               refuse_nonfinite("limit", limit);
               refuse_nonfinite("safe_z", safe_z);
               std::optional<double> floor_z;
               return drop_loop(ns, segs, safe_z, [&](py::handle s, py::ssize_t i) {
                   const double z = move_coordinate(float_attr(s, VT_NAME("z")), i, "z");
                   if (!floor_z) floor_z = -to_float(limit);
                   return z < *floor_z;
               });
           });
}

void def_pose_envelope(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_pose_envelope", {arg("rotated_mesh"), arg("limit")}, nullptr,
                     "The host's depth envelope of the posed mesh, or None when the depth limit "
                     "(mm) is off."},
           [](const Ns &ns, const Args &a) -> py::object {
               if (is_off(a[1])) return py::none();
               refuse_nonfinite("limit", a[1]);
               return host::upper_envelope(ns, a[0]);
           });
}

void def_deepest_kept(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_deepest_kept", {arg("segs"), arg("envelope")}, nullptr,
                     "The deepest cutting move below the posed part's outside edge, mm; -inf "
                     "when there is no envelope, no cutting move or no depth."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle segs = a[0], envelope = a[1];
               const double none = -std::numeric_limits<double>::infinity();
               if (envelope.is_none() || !truthy(segs)) return py::float_(none);
               py::object feed = host::feed(ns);
               std::vector<Vec3> tips;
               py::ssize_t i = 0;
               for (py::handle s : segs) {
                   if (py_eq(getattr_fast(s, VT_NAME("move")), feed)) tips.push_back(tip_of(s, i));
                   ++i;
               }
               if (tips.empty()) return py::float_(none);
               f64array d = host::envelope_depth(envelope, tips_array(tips));
               return py::float_(deepest_of(d.data(), d.size()));
           });
}

void def_drop_too_deep(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_drop_too_deep",
                     {arg("segs"), arg("envelope"), arg("limit"),
                      arg("safe_z")},
                     nullptr,
                     "Drop the moves more than limit mm below the posed part's outside edge, "
                     "asking the envelope once for all moves; bridges at safe_z mm. Returns "
                     "(kept, dropped)."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle segs = a[0], envelope = a[1], limit = a[2], safe_z = a[3];
               if (envelope.is_none() || is_off(limit)) return all_kept(segs);
               refuse_nonfinite("limit", limit);
               refuse_nonfinite("safe_z", safe_z);
               py::list moves = py_list(segs);
               if (moves.empty()) return py::make_tuple(py::list(), 0);
               std::vector<Vec3> tips;
               tips.reserve(moves.size());
               for (py::handle s : moves)
                   tips.push_back(tip_of(s, static_cast<py::ssize_t>(tips.size())));
               py::object lim = py_float(limit);
               const Flags flags(host::envelope_over(envelope, tips_array(tips), lim));
               if (flags.size() != static_cast<py::ssize_t>(moves.size())) {
                   broken_host("the depth envelope",
                               pct("%d flags for %d moves; it must give one flag per move",
                                   py::make_tuple(flags.size(), moves.size())));
               }
               return drop_loop(ns, moves, safe_z,
                                [&](py::handle, py::ssize_t i) { return flags[i]; });
           });
}

void def_drop_spindle_collisions(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_drop_spindle_collisions",
                     {arg("segs"), arg("orientation"), arg("pivot"),
                      arg("mesh"), arg("tool"), arg("profile"), arg("margin"),
                      arg("safe_z")},
                     nullptr,
                     "Drop the moves whose spindle stack, standing on the tip undone into the "
                     "work frame, does not clear the seated mesh by margin mm; off unless the "
                     "profile is modelled. Bridges at safe_z mm. Returns (kept, dropped)."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle segs = a[0], orientation = a[1], pivot = a[2], mesh = a[3], tool = a[4],
                          profile = a[5], margin = a[6], safe_z = a[7];
               if (!host::spindle_modelled(profile)) return all_kept(segs);
               const Angles angles = read_angles(orientation);
               const PoseUndo undo(angles, pivot);
               refuse_nonfinite("margin", margin);
               refuse_nonfinite("safe_z", safe_z);
               py::object axis = host::tool_axis_object(ns, angles.tilt, angles.platter);
               py::object gap;
               return drop_loop(ns, segs, safe_z, [&](py::handle s, py::ssize_t i) {
                   py::array_t<double> tip = array3(undo(s, i));
                   if (!gap) gap = py_float(margin);
                   return !host::spindle_clears(ns, mesh, tip, axis, tool, profile, gap);
               });
           });
}

void def_drop_into_fixture(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_drop_into_fixture",
                     {arg("segs"), arg("orientation"), arg("pivot"),
                      arg("fixture_radius"), arg("fixture_z"),
                      arg("safe_z")},
                     nullptr,
                     "Drop the moves whose tip, undone into the work frame, lies more than 1e-06 "
                     "mm below fixture_z and within fixture_radius mm of the platter axis; "
                     "bridges at safe_z mm. Returns (kept, dropped)."},
           [](const Ns &ns, const Args &a) -> py::object {
               py::handle segs = a[0], orientation = a[1], pivot = a[2], fixture_radius = a[3],
                          fixture_z = a[4], safe_z = a[5];
               if (is_off(fixture_radius)) return all_kept(segs);
               const PoseUndo undo(read_angles(orientation), pivot);
               refuse_nonfinite("fixture_radius", fixture_radius);
               refuse_nonfinite("safe_z", safe_z);
               Faceplate plate(fixture_radius, fixture_z, undo.pivot);
               return drop_loop(ns, segs, safe_z, [&](py::handle s, py::ssize_t i) {
                   return plate.holds(undo(s, i));
               });
           });
}

}  // namespace vt
