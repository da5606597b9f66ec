// Face scores and the whole-part coverage split of the finishing strategy, over plain arrays.
//   facing(normals (F, 3), axis) -> per face n . axis > 1e-6: the face faces the tool.
//   split_coverage(normals (F, 3), triangles (F, 3, 3), seen (F,), dirs, plate_z) -> per face
//     whether no pose reached it (missing), it is held on the faceplate (normal Z below -0.5 and
//     its top corner at most 1e-6 mm above plate_z), it faces no direction of the set (best
//     score at most 1e-6; NaN as soon as one score is NaN, as the array library's max) and is
//     not held (outside), or faces one but was not reached and is not held (hidden).
// Row-major float64; lengths mm in the work frame.
#pragma once

#include "../setup/rotation.hpp"

#include <cstddef>
#include <vector>

namespace vt {

std::vector<char> facing(const double *normals, std::ptrdiff_t f_count, const Vec3 &axis);

struct CoverageSplit {
    std::vector<char> missing, held, outside, hidden;
};

CoverageSplit split_coverage(const double *normals, const double *triangles,
                             const std::vector<char> &seen, const std::vector<Vec3> &dirs,
                             double plate_z);

}  // namespace vt
