// The approach test and the raising of rapids, in plain numbers (work mm).
//   same_column(a, b): two X (or two Y) values within 1e-09 mm of each other.
//   descends_onto(next_z, z): the next move lies more than 1e-09 mm below z.
//   raised_to(z, clearance): a rapid at z raised to the clearance takes the clearance only when
//     that is strictly higher; on a tie it keeps its own z.
#pragma once

#include <cmath>

namespace vt {

inline bool same_column(double a, double b) { return !(std::fabs(a - b) > 1e-09); }
inline bool descends_onto(double next_z, double z) { return next_z < z - 1e-09; }
inline bool raised_to(double z, double clearance) { return clearance > z; }

}  // namespace vt
