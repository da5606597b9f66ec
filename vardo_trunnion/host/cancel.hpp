// quenvel.strategy._cancel: `check_cancel()` raises `ToolpathCancelled` once the user cancelled.
//   check_cancel(ns): polls; the exception passes through unchanged.
//   swallow_ordinary(ns, f) -> true when f() ran, false when it raised an ordinary failure (an
//     Exception other than ToolpathCancelled), which is then cleared. ToolpathCancelled and
//     anything outside the Exception family leave unchanged. The guarded steps use it.
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

inline void check_cancel(const Ns &ns) { ns("check_cancel")(); }

template <class F>
bool swallow_ordinary(const Ns &ns, F &&f) {
    try {
        f();
        return true;
    } catch (py::error_already_set &e) {
        if (e.matches(ns("ToolpathCancelled"))) throw;
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

}  // namespace host
}  // namespace vt
