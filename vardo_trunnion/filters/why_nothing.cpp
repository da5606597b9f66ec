// The text of the refusal when a job emitted no move at all.
//   _why_nothing(dropped_below_z, dropped_into_part, dropped_spindle, spindle) -> str: names the
//   filters that dropped moves (spindle, depth into the part, below work zero), or gives the reach
//   advice when none did. A count of None or 0 names nothing; `spindle` is not read.
#include "../bindings.hpp"

namespace vt {

void def_why_nothing(py::module_ &m, const Ns &) {
    define(m,
           Signature{"_why_nothing",
                     {arg("dropped_below_z"), arg("dropped_into_part"), arg("dropped_spindle"),
                      arg("spindle")},
                     nullptr,
                     "The refusal text for a job that emitted nothing: the filters that dropped "
                     "every move, or the reach advice when none did."},
           [](const Ns &, const Args &a) -> py::object {
               py::handle dropped_below_z = a[0], dropped_into_part = a[1], dropped_spindle = a[2];
               py::list clauses;
               if (truthy(dropped_spindle)) {
                   clauses.append(pct(
                       "the SPINDLE check dropped %d moves. Its defaults are an 80 mm body "
                       "starting at the top of the flutes with no shank, which fouls almost "
                       "anything: set the real shank length above the flutes, or untick 'Model "
                       "the spindle' until you have measured it",
                       py::make_tuple(dropped_spindle)));
               }
               if (truthy(dropped_into_part)) {
                   clauses.append(pct("the max-depth-into-part limit dropped %d moves",
                                      py::make_tuple(dropped_into_part)));
               }
               if (truthy(dropped_below_z)) {
                   clauses.append(pct("the max-Z-below-zero limit dropped %d moves",
                                      py::make_tuple(dropped_below_z)));
               }
               if (clauses.empty()) {
                   return py::str(
                       "no orientation reached any material; check the pivot and the model");
               }
               return pct("every move was filtered out before anything could be emitted: %s.",
                          py::make_tuple(py::str("; and ").attr("join")(clauses)));
           });
}

}  // namespace vt
