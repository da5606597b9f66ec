// Reading moves, and the faceplate disc, shared by the drop filters and the checks.
//   tip_of(s) -> (float(s.x), float(s.y), float(s.z)): a move's tool tip in its pose frame, mm.
//   in_faceplate(q, below_z, radius, ax, ay): the plain test.
//   tip_of(s, index) -> the same for the move at `index` of a filter's list, a coordinate that is
//     not finite raised as a broken host contract (RuntimeError naming the index).
//   Faceplate(radius, fixture_z, pivot).holds(q) -> true when the work-frame point q lies more
//     than 1e-06 mm below the plane Z = fixture_z and at most `radius` from the platter axis (the
//     pivot's X and Y). `fixture_z - 1e-06` and float(radius) are taken the first time a point
//     needs them, as a per-move Python test evaluates them.
#pragma once

#include "../pysem.hpp"
#include "../setup/rotation.hpp"

#include <optional>

namespace vt {

inline Vec3 tip_of(py::handle s) {
    const double x = float_attr(s, VT_NAME("x"));
    const double y = float_attr(s, VT_NAME("y"));
    const double z = float_attr(s, VT_NAME("z"));
    return {x, y, z};
}

inline Vec3 tip_of(py::handle s, py::ssize_t index) {
    const double x = move_coordinate(float_attr(s, VT_NAME("x")), index, "x");
    const double y = move_coordinate(float_attr(s, VT_NAME("y")), index, "y");
    const double z = move_coordinate(float_attr(s, VT_NAME("z")), index, "z");
    return {x, y, z};
}

// The faceplate test over plain numbers: q (work frame) more than the plate's 1e-06 mm below
// `below_z` (= fixture_z - 1e-06) and at most `radius` from the platter axis at (ax, ay).
inline bool in_faceplate(const Vec3 &q, double below_z, double radius, double ax, double ay) {
    if (!(q[2] < below_z)) return false;
    return std::hypot(q[0] - ax, q[1] - ay) <= radius;
}

// The faceplate test with its two settings converted as a per-move Python test evaluates them:
// `fixture_z - 1e-06` and float(radius), each the first time a point needs it.
class Faceplate {
  public:
    Faceplate(py::handle radius, py::handle fixture_z, const Vec3 &pivot)
        : radius_(radius), fixture_z_(fixture_z), pivot_(pivot) {}

    bool holds(const Vec3 &q) {
        if (!below_) {
            py::float_ eps(1e-06);
            PyObject *r = PyNumber_Subtract(fixture_z_.ptr(), eps.ptr());
            if (!r) throw py::error_already_set();
            below_ = to_float(py::reinterpret_steal<py::object>(r));
        }
        if (!(q[2] < *below_)) return false;
        if (!r_) r_ = to_float(radius_);
        return in_faceplate(q, *below_, *r_, pivot_[0], pivot_[1]);
    }

  private:
    py::handle radius_, fixture_z_;
    Vec3 pivot_;
    std::optional<double> below_, r_;
};

}  // namespace vt
