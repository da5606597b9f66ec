// Face scores and the whole-part coverage split (see coverage.hpp).
#include "coverage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vt {

// Both functions rate a face by the dot product of its normal with tool directions: facing tests
// one direction, while split_coverage takes the best of a set and gives each unreached face one
// reason, held, outside or hidden.
std::vector<char> facing(const double *n, std::ptrdiff_t f_count, const Vec3 &axis) {
    std::vector<char> out(static_cast<size_t>(f_count));
    for (std::ptrdiff_t f = 0; f < f_count; ++f)
        out[f] = n[3 * f] * axis[0] + n[3 * f + 1] * axis[1] + n[3 * f + 2] * axis[2] > 1e-6;
    return out;
}

CoverageSplit split_coverage(const double *n, const double *tr, const std::vector<char> &seen,
                             const std::vector<Vec3> &dirs, double plate_z) {
    const size_t f_count = seen.size();
    CoverageSplit c{std::vector<char>(f_count), std::vector<char>(f_count),
                    std::vector<char>(f_count), std::vector<char>(f_count)};
    for (size_t f = 0; f < f_count; ++f) {
        const bool missing = !seen[f];
        const double top = std::max({tr[9 * f + 2], tr[9 * f + 5], tr[9 * f + 8]});
        const bool held = top <= plate_z + 1e-6 && n[3 * f + 2] < -0.5;
        // Without directions this stays minus infinity, so a missing face that is not held counts
        // as outside.
        double best = -std::numeric_limits<double>::infinity();
        for (const Vec3 &d : dirs) {
            const double score = n[3 * f] * d[0] + n[3 * f + 1] * d[1] + n[3 * f + 2] * d[2];
            // A NaN score is taken at once, and since NaN <= 1e-6 is false, the missing face lands
            // in hidden unless held.
            if (std::isnan(score) || score > best) best = score;
            if (std::isnan(best)) break;
        }
        const bool outside = best <= 1e-6;
        c.missing[f] = missing;
        c.held[f] = held;
        c.outside[f] = missing && outside && !held;
        c.hidden[f] = missing && !outside && !held;
    }
    return c;
}

}  // namespace vt
