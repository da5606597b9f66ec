/*
 * Satisfies the linker for the move filter and check definers with empty bodies: calling one
 * succeeds but binds no name in the module.
 */
#include "../bindings.hpp"
namespace vt {
// These are ordinary non-inline definitions, so a program can link just one body per definer.
void def_column_faces(py::module_ &, const Ns &) {}
void def_bridge(py::module_ &, const Ns &) {}
void def_drop_below_z(py::module_ &, const Ns &) {}
void def_pose_envelope(py::module_ &, const Ns &) {}
void def_deepest_kept(py::module_ &, const Ns &) {}
void def_drop_too_deep(py::module_ &, const Ns &) {}
void def_drop_spindle_collisions(py::module_ &, const Ns &) {}
void def_drop_into_fixture(py::module_ &, const Ns &) {}
void def_why_nothing(py::module_ &, const Ns &) {}
void def_finish_stock_check(py::module_ &, const Ns &) {}
void def_fixture_intrusions(py::module_ &, const Ns &) {}
}
