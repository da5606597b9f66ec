// Fixture-intrusion count over a whole multi-pose toolpath.
//   fixture_intrusions(segments, pivot, fixture_radius, fixture_z) -> int: the moves (rapids and
//   cutting moves alike) whose tip, undone from the segment's own pose (b_deg tilt, c_deg platter,
//   None counting as 0) into the work frame, lies more than 1e-06 mm below fixture_z and at most
//   fixture_radius from the platter axis (the pivot's X and Y). 0 when fixture_radius is off.
//   A pivot or radius that is NaN or +inf is refused (ValueError); a move angle or coordinate
//   that is not finite is a broken host contract (RuntimeError naming the move's index).
#include "moves.hpp"

#include "../bindings.hpp"

#include <cstring>

namespace vt {
namespace {

// float(obj or 0.0), of the move at `index`
double angle_or_zero(py::handle seg, PyObject *name, py::ssize_t index, const char *field) {
    py::object v = getattr_fast(seg, name);
    return truthy(v) ? move_coordinate(to_float(v), index, field) : 0.0;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void def_fixture_intrusions(py::module_ &m, const Ns &) {
    define(m,
           Signature{"fixture_intrusions",
                     {arg("segments"), arg("pivot"), arg("fixture_radius"), arg("fixture_z")},
                     nullptr,
                     "How many moves put the tool tip inside the faceplate: each tip, undone from "
                     "its own pose into the work frame, more than 1e-06 mm below fixture_z and "
                     "within fixture_radius mm of the pivot's X and Y. 0 when fixture_radius is "
                     "None or not above 0."},
           [](const Ns &, const Args &a) -> py::object {
            py::handle segments = a[0], pivot = a[1], fixture_radius = a[2], fixture_z = a[3];
            if (is_off(fixture_radius)) return py::int_(0);
            refuse_nonfinite_items("pivot", pivot);
            const Vec3 p = vec3(pivot, "pivot");
            refuse_nonfinite("fixture_radius", fixture_radius);
            Faceplate plate(fixture_radius, fixture_z, p);
            py::ssize_t count = 0;
            double tilt_now = 0.0, platter_now = 0.0;
            Mat3 r = rotation(tilt_now, platter_now);
            py::ssize_t i = 0;
            for (py::handle s : segments) {
                const double tilt = angle_or_zero(s, VT_NAME("b_deg"), i, "b_deg");
                const double platter = angle_or_zero(s, VT_NAME("c_deg"), i, "c_deg");
                if (!same_bits(tilt, tilt_now) || !same_bits(platter, platter_now)) {
                    r = rotation(tilt, platter);  // the same pose as the last move reuses its R
                    tilt_now = tilt;
                    platter_now = platter;
                }
                if (plate.holds(pose_undo(r, tip_of(s, i), p))) ++count;
                ++i;
            }
            return py::int_(count);
        });
}

}  // namespace vt
