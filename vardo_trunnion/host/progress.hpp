// quenvel.progress: `report_progress(label, index, count[, detail])`, bound at load; the result
// is ignored. index is 0-based.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline void report_progress(const Ns &ns, py::handle label, py::ssize_t index, py::ssize_t count) {
    ns("report_progress")(label, index, count);
}
inline void report_progress(const Ns &ns, py::handle label, py::ssize_t index, py::ssize_t count,
                            py::handle detail) {
    ns("report_progress")(label, index, count, detail);
}

}  // namespace host
}  // namespace vt
