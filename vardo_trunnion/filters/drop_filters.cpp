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
// moves dropped. A filter that is off returns (list(segs), 0).
#include "moves.hpp"

#include "../bindings.hpp"

#include <limits>

namespace vt {
namespace {

py::tuple all_kept(py::handle segs) { return py::make_tuple(py_list(segs), 0); }

// The one drop loop: `bad(s, i)` decides for the i-th move s; the filter's off test and set-up
// have run before. lift = float(safe_z), or None for no bridges.
template <class Bad>
py::tuple drop_loop(const Ns &ns, py::handle segs, py::handle safe_z, Bad bad) {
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
            ns("_bridge")(kept, s, lift);
            was_out = false;
        }
        if (PyList_Append(kept.ptr(), s.ptr()) < 0) throw py::error_already_set();
    }
    return py::make_tuple(kept, dropped);
}

// kept.append(Segment(src.x, src.y, lift, src.c_deg, MoveType.RAPID, b_deg=src.b_deg))
void append_rapid(const Ns &ns, py::handle kept, py::handle src, py::handle lift) {
    py::object append = kept.attr("append");
    py::object segment = ns("Segment");
    py::object x = getattr_fast(src, VT_NAME("x"));
    py::object y = getattr_fast(src, VT_NAME("y"));
    py::object c = getattr_fast(src, VT_NAME("c_deg"));
    py::object rapid = ns("MoveType").attr("RAPID");
    py::object b = getattr_fast(src, VT_NAME("b_deg"));
    append(segment(x, y, lift, c, rapid, py::arg("b_deg") = b));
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
        : r(rotation_of(a)), pivot(vec3(pivot_obj, "pivot")) {}
    static Mat3 rotation_of(const Angles &a) {
        const double tilt = as_real(a.tilt);
        return rotation(tilt, as_real(a.platter));
    }
    Vec3 operator()(py::handle s) const { return pose_undo(r, tip_of(s), pivot); }
};

}  // namespace

void def_bridge(py::module_ &m, const Ns &ns) {
    m.def(
        "_bridge",
        [ns](py::object kept, py::object s, py::object lift) {
            if (lift.is_none() || !truthy(kept)) return;
            py::object prev = kept[py::int_(-1)];
            append_rapid(ns, kept, prev, lift);
            append_rapid(ns, kept, s, lift);
        },
        py::arg("kept"), py::arg("s"), py::arg("lift"),
        sigdoc("_bridge", "kept, s, lift",
               "Append to kept a rapid at Z = lift above its last move, then one at Z = lift "
               "above the re-entry move s; nothing when lift is None or kept is empty.")
            .c_str());
}

void def_drop_below_z(py::module_ &m, const Ns &ns) {
    m.def(
        "_drop_below_z",
        [ns](py::object segs, py::object limit, py::object safe_z) -> py::tuple {
            if (is_off(limit)) return all_kept(segs);
            std::optional<double> floor_z;
            return drop_loop(ns, segs, safe_z, [&](py::handle s, py::ssize_t) {
                const double z = float_attr(s, VT_NAME("z"));
                if (!floor_z) floor_z = -to_float(limit);
                return z < *floor_z;
            });
        },
        py::arg("segs"), py::arg("limit"), py::arg("safe_z"),
        sigdoc("_drop_below_z", "segs, limit, safe_z",
               "Drop the moves more than limit mm below work Z0 (a move exactly at -limit "
               "stays); returns (kept, dropped).")
            .c_str());
}

void def_pose_envelope(py::module_ &m, const Ns &ns) {
    m.def(
        "_pose_envelope",
        [ns](py::object rotated_mesh, py::object limit) -> py::object {
            if (is_off(limit)) return py::none();
            return ns("_depthmod").attr("upper_envelope")(rotated_mesh);
        },
        py::arg("rotated_mesh"), py::arg("limit"),
        sigdoc("_pose_envelope", "rotated_mesh, limit",
               "The host's depth envelope of the posed mesh, or None when the depth limit is "
               "off.")
            .c_str());
}

void def_deepest_kept(py::module_ &m, const Ns &ns) {
    m.def(
        "_deepest_kept",
        [ns](py::object segs, py::object envelope) {
            const double none = -std::numeric_limits<double>::infinity();
            if (envelope.is_none() || !truthy(segs)) return none;
            py::object feed = ns("MoveType").attr("FEED");
            std::vector<Vec3> tips;
            for (py::handle s : segs) {
                if (py_eq(getattr_fast(s, VT_NAME("move")), feed)) tips.push_back(tip_of(s));
            }
            if (tips.empty()) return none;
            f64array d = as_f64(envelope.attr("depth")(tips_array(tips)));
            const double *p = d.data();
            double deepest = none;
            bool any = false;
            for (py::ssize_t i = 0; i < d.size(); ++i) {
                if (std::isnan(p[i])) continue;
                if (!any || p[i] > deepest) deepest = p[i];
                any = true;
            }
            return deepest;
        },
        py::arg("segs"), py::arg("envelope"),
        sigdoc("_deepest_kept", "segs, envelope",
               "The deepest cutting move below the posed part's outside edge, mm; -inf when "
               "there is no envelope, no cutting move or no depth.")
            .c_str());
}

void def_drop_too_deep(py::module_ &m, const Ns &ns) {
    m.def(
        "_drop_too_deep",
        [ns](py::object segs, py::object envelope, py::object limit,
             py::object safe_z) -> py::tuple {
            if (envelope.is_none() || is_off(limit)) return all_kept(segs);
            py::list moves = py_list(segs);
            if (moves.empty()) return py::make_tuple(py::list(), 0);
            std::vector<Vec3> tips;
            tips.reserve(moves.size());
            for (py::handle s : moves) tips.push_back(tip_of(s));
            py::object lim = py_float(limit);
            const Flags flags(envelope.attr("over")(tips_array(tips), lim));
            if (flags.size() != static_cast<py::ssize_t>(moves.size())) {
                PyErr_SetObject(PyExc_RuntimeError,
                                pct("the depth envelope gave %d flags for %d moves; it must give "
                                    "one flag per move",
                                    py::make_tuple(flags.size(), moves.size()))
                                    .ptr());
                throw py::error_already_set();
            }
            return drop_loop(ns, moves, safe_z,
                             [&](py::handle, py::ssize_t i) { return flags[i]; });
        },
        py::arg("segs"), py::arg("envelope"), py::arg("limit"), py::arg("safe_z"),
        sigdoc("_drop_too_deep", "segs, envelope, limit, safe_z",
               "Drop the moves more than limit mm below the posed part's outside edge, asking "
               "the envelope once for all moves; returns (kept, dropped).")
            .c_str());
}

void def_drop_spindle_collisions(py::module_ &m, const Ns &ns) {
    m.def(
        "_drop_spindle_collisions",
        [ns](py::object segs, py::object orientation, py::object pivot, py::object mesh,
             py::object tool, py::object profile, py::object margin,
             py::object safe_z) -> py::tuple {
            if (profile.is_none() || !truthy(getattr_or(profile, "modelled", py::bool_(false))))
                return all_kept(segs);
            const Angles angles = read_angles(orientation);
            const PoseUndo undo(angles, pivot);
            py::object axis =
                ns("_trunnion").attr("tool_axis_in_part_frame")(angles.tilt, angles.platter);
            py::object gap;
            return drop_loop(ns, segs, safe_z, [&](py::handle s, py::ssize_t) {
                py::object clears = ns("_spindle").attr("clears");
                py::array_t<double> tip = array3(undo(s));
                if (!gap) gap = py_float(margin);
                return !truthy(clears(mesh, tip, axis, tool, profile, gap));
            });
        },
        py::arg("segs"), py::arg("orientation"), py::arg("pivot"), py::arg("mesh"),
        py::arg("tool"), py::arg("profile"), py::arg("margin"), py::arg("safe_z"),
        sigdoc("_drop_spindle_collisions",
               "segs, orientation, pivot, mesh, tool, profile, margin, safe_z",
               "Drop the moves whose spindle stack, standing on the tip undone into the work "
               "frame, does not clear the seated mesh by margin mm; off unless the profile is "
               "modelled. Returns (kept, dropped).")
            .c_str());
}

void def_drop_into_fixture(py::module_ &m, const Ns &ns) {
    m.def(
        "_drop_into_fixture",
        [ns](py::object segs, py::object orientation, py::object pivot,
             py::object fixture_radius, py::object fixture_z, py::object safe_z) -> py::tuple {
            if (is_off(fixture_radius)) return all_kept(segs);
            const PoseUndo undo(read_angles(orientation), pivot);
            Faceplate plate(fixture_radius, fixture_z, undo.pivot);
            return drop_loop(ns, segs, safe_z,
                             [&](py::handle s, py::ssize_t) { return plate.holds(undo(s)); });
        },
        py::arg("segs"), py::arg("orientation"), py::arg("pivot"), py::arg("fixture_radius"),
        py::arg("fixture_z"), py::arg("safe_z"),
        sigdoc("_drop_into_fixture", "segs, orientation, pivot, fixture_radius, fixture_z, safe_z",
               "Drop the moves whose tip, undone into the work frame, lies more than 1e-06 mm "
               "below fixture_z and within fixture_radius of the platter axis; returns (kept, "
               "dropped).")
            .c_str());
}

}  // namespace vt
