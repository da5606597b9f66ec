// The pose rotation and its undo, in plain doubles.
//   rotation(tilt_deg, platter_deg) -> 3x3 R = Rx(tilt) . Rz(platter), row-major; a part-frame
//   vector v becomes the machine-frame vector R.v. Its third row is the tool direction.
//   pose_undo(R, p, pivot) -> R^T.(p - pivot) + pivot: a tip of a pose back in the work frame.
#pragma once

#include <array>
#include <cmath>

namespace vt {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<double, 9>;

inline Mat3 rotation(double tilt_deg, double platter_deg) {
    const double k = M_PI / 180.0;
    const double a = tilt_deg * k, b = platter_deg * k;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const Mat3 rx{1.0, 0.0, 0.0, 0.0, ca, -sa, 0.0, sa, ca};
    const Mat3 rz{cb, -sb, 0.0, sb, cb, 0.0, 0.0, 0.0, 1.0};
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = rx[3 * i] * rz[j] + rx[3 * i + 1] * rz[3 + j] + rx[3 * i + 2] * rz[6 + j];
    return r;
}

inline Vec3 pose_undo(const Mat3 &r, const Vec3 &p, const Vec3 &pivot) {
    const double d0 = p[0] - pivot[0], d1 = p[1] - pivot[1], d2 = p[2] - pivot[2];
    return {r[0] * d0 + r[3] * d1 + r[6] * d2 + pivot[0],
            r[1] * d0 + r[4] * d1 + r[7] * d2 + pivot[1],
            r[2] * d0 + r[5] * d1 + r[8] * d2 + pivot[2]};
}

// Tool direction of a pose in the part frame: R^T.(0, 0, 1), the third row of R.
inline Vec3 tool_direction(const Mat3 &r) { return {r[6], r[7], r[8]}; }

}  // namespace vt
