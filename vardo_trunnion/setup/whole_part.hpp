// Whole-part planning in plain numbers (angles degrees, lengths mm).
//   whole_part_limit_ok(limit), whole_part_spacing_ok(spacing): the two settings' tests; a
//     limit must be finite and not below 0, a spacing finite and within 15 to 90, ends allowed.
//   whole_part_rings(limit, spacing) -> per ring, ascending: its tilt and its direction count.
//     n = ceil(limit / spacing) rings at i * (limit / n) for i = 1 .. n - 1 and at limit itself;
//     count = max(4, ceil(360 * sin(tilt) / spacing)). For 0 < limit <= 90, 15 <= spacing <= 90.
//   improvable(normals (F, 3), axis, best (F,), score (F,), ids): score[f] = n_f . axis for every
//     face; ids = the faces, ascending, whose score beats best[f] + 1e-09.
//   sight_rays(centres (F, 3), ids, axis, distance, origins (n, 3), directions (n, 3)): one ray
//     per face of ids, from its centre + axis * distance towards -axis.
//   claim_visible(ids, hits (n,), score, k, best, owners): each face of ids whose ray first hit
//     that very face takes best = its score and owner k.
//   farthest_from(points (n, 3), pivot) -> the largest distance of a point from the pivot; NaN
//     when any distance is NaN.
//   clearance_height(safe, pivot_z, radius) -> max(safe, 5.0, pivot_z + radius + 5.0), the
//     first of equal values kept.
#pragma once

#include "rotation.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt {

struct RingPlan {
    double tilt_deg;
    long count;
};

bool whole_part_limit_ok(double limit);
bool whole_part_spacing_ok(double spacing);
std::vector<RingPlan> whole_part_rings(double limit, double spacing);

void improvable(const double *normals, std::ptrdiff_t f_count, const Vec3 &axis,
                const double *best, double *score, std::vector<std::ptrdiff_t> &ids);
void sight_rays(const double *centres, const std::vector<std::ptrdiff_t> &ids, const Vec3 &axis,
                double distance, double *origins, double *directions);
void claim_visible(const std::vector<std::ptrdiff_t> &ids, const std::int64_t *hits,
                   const double *score, std::int64_t k, double *best, std::int64_t *owners);

double farthest_from(const double *points, std::ptrdiff_t n, const Vec3 &pivot);
double clearance_height(double safe, double pivot_z, double radius);

}  // namespace vt
