// Every name the start-up binds, one definer each. A definer creates its function in the module,
// with its default values evaluated now, as a Python `def` would.
#pragma once

#include "pyfunction.hpp"
#include "pysem.hpp"

namespace vt {

// Record.
void def_Orientation(py::module_ &m, const Ns &ns);

// Setup geometry and orientations.
void def_default_pivot(py::module_ &m, const Ns &ns);
void def_stock_height(py::module_ &m, const Ns &ns);
void def_stock_shortfall(py::module_ &m, const Ns &ns);
void def_require_part_fits(py::module_ &m, const Ns &ns);
void def_auto_stock(py::module_ &m, const Ns &ns);
void def_seat_part(py::module_ &m, const Ns &ns);
void def_ring(py::module_ &m, const Ns &ns);
void def_default_orientations(py::module_ &m, const Ns &ns);
void def_rotation(py::module_ &m, const Ns &ns);
void def_transform(py::module_ &m, const Ns &ns);
void def_assign_faces(py::module_ &m, const Ns &ns);
void def_whole_part_orientations(py::module_ &m, const Ns &ns);
void def_visible_face_owners(py::module_ &m, const Ns &ns);
void def_whole_part_clearance(py::module_ &m, const Ns &ns);
void def_is_approach(py::module_ &m, const Ns &ns);
void def_whole_part_links(py::module_ &m, const Ns &ns);

// Move filters and checks.
void def_column_faces(py::module_ &m, const Ns &ns);
void def_bridge(py::module_ &m, const Ns &ns);
void def_drop_below_z(py::module_ &m, const Ns &ns);
void def_pose_envelope(py::module_ &m, const Ns &ns);
void def_deepest_kept(py::module_ &m, const Ns &ns);
void def_drop_too_deep(py::module_ &m, const Ns &ns);
void def_drop_spindle_collisions(py::module_ &m, const Ns &ns);
void def_drop_into_fixture(py::module_ &m, const Ns &ns);
void def_why_nothing(py::module_ &m, const Ns &ns);
void def_finish_stock_check(py::module_ &m, const Ns &ns);
void def_fixture_intrusions(py::module_ &m, const Ns &ns);

// Strategies.
void def_trunnion_adaptive(py::module_ &m, const Ns &ns);
void def_trunnion_indexed(py::module_ &m, const Ns &ns);

}  // namespace vt
