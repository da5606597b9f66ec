// quenvel.sim.voxel: the voxel stock model of a blank (the carried stock model).
//   import_voxel_sim() -> `VoxelSim`, as `from quenvel.sim.voxel import VoxelSim`, each time a
//     new model is built.
//   for_blank(voxel_sim, blank, tool, mesh, target_cell) -> VoxelSim.for_blank(blank, tool,
//     mesh=, target_cell=, max_voxels=6000000): a model of the box blank in the work frame.
//   occ(model), set_occ(model, occ), cell(model) -> float mm; apply_tool(model, tool): re-targets
//     the model to another tool; carve_poses(model, tips, axis): removes the material the tool
//     positions of one pose sweep, in place. Results of the last two are ignored.
//   stock_setup(model) -> getattr(model, "trunnion_stock_setup", None); set_stock_setup(model, v).
#pragma once

#include "../pysem.hpp"

namespace vt {
namespace host {

constexpr long kMaxVoxels = 6000000;

inline py::object import_voxel_sim() { return import_from("quenvel.sim.voxel", "VoxelSim"); }

inline py::object for_blank(py::handle voxel_sim, py::handle blank, py::handle tool,
                            py::handle mesh, double target_cell) {
    return voxel_sim.attr("for_blank")(blank, tool, py::arg("mesh") = mesh,
                                       py::arg("target_cell") = target_cell,
                                       py::arg("max_voxels") = kMaxVoxels);
}

inline py::object occ(py::handle model) { return model.attr("occ"); }
inline void set_occ(py::handle model, py::handle occ) { model.attr("occ") = occ; }
inline double cell(py::handle model) { return to_float(model.attr("cell")); }
inline void apply_tool(py::handle model, py::handle tool) { model.attr("_apply_tool")(tool); }
inline void carve_poses(py::handle model, py::handle tips, py::handle axis) {
    model.attr("carve_poses")(tips, axis);
}

inline py::object stock_setup(py::handle model) {
    return getattr_or(model, "trunnion_stock_setup", py::none());
}
inline void set_stock_setup(py::handle model, py::handle setup) {
    model.attr("trunnion_stock_setup") = setup;
}

}  // namespace host
}  // namespace vt
