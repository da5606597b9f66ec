// The whole-part direction set.
//   whole_part_orientations(tilt_limit_deg, spacing_deg) -> [Orientation(0.0, 0.0)] followed by
//     one ring per tilt up to the limit (clamped to 90), ascending, each from platter 0.0.
// Refuses, in this order, a limit that is not finite or below 0 and a spacing that is not
// finite or outside 15 to 90; both are read as floats before either test. Degrees.
#include "whole_part.hpp"

#include "../bindings.hpp"
#include "../calls.hpp"

#include <algorithm>

namespace vt {

bool whole_part_limit_ok(double limit) { return std::isfinite(limit) && !(limit < 0.0); }

bool whole_part_spacing_ok(double spacing) {
    return std::isfinite(spacing) && 15.0 <= spacing && spacing <= 90.0;
}

std::vector<RingPlan> whole_part_rings(double limit, double spacing) {
    const long n = std::max(1L, static_cast<long>(std::ceil(limit / spacing)));
    const double step = limit / static_cast<double>(n);
    const double to_rad = M_PI / 180.0;
    std::vector<RingPlan> rings;
    for (long i = 1; i <= n; ++i) {
        // the last ring lies exactly at the limit
        const double tilt = i < n ? static_cast<double>(i) * step : limit;
        const double around = 360.0 * std::sin(tilt * to_rad) / spacing;
        rings.push_back({tilt, std::max(4L, static_cast<long>(std::ceil(around)))});
    }
    return rings;
}

void def_whole_part_orientations(py::module_ &m, const Ns &) {
    define(m,
           Signature{"whole_part_orientations",
                     {arg("tilt_limit_deg", "float"),
                      arg("spacing_deg", "float", py::float_(45.0))},
                     "list[Orientation]",
                     "The whole-part approach directions: the top-down pose, then rings of "
                     "rising tilt up to tilt_limit_deg (at most 90), about spacing_deg apart; "
                     "degrees."},
           [](const Ns &ns, const Args &a) -> py::object {
               const double given = to_float(a[0]);
               const double spacing = to_float(a[1]);
               if (!whole_part_limit_ok(given))
                   refuse(py::str("whole-part tilt limit must be zero or more degrees"));
               const double limit = std::min(given, 90.0);
               if (!whole_part_spacing_ok(spacing))
                   refuse(py::str("whole-part direction spacing must be between 15 and 90 "
                                  "degrees"));
               py::list out;
               out.append(ns("Orientation")(0.0, 0.0));
               if (limit == 0.0) return std::move(out);
               for (const RingPlan &r : whole_part_rings(limit, spacing)) {
                   py::object ring = own::ring(ns, py::float_(r.tilt_deg), py::int_(r.count));
                   for (py::handle o : ring) out.append(o);
               }
               return std::move(out);
           });
}

}  // namespace vt
