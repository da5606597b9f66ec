// The roughing strategy's residual rounds: up to _RESIDUAL_ROUNDS passes over the orientations,
// each offering every pose the owed voxels (material some pose's clearing reported it left) that
// are still material. A pose with owed material in view gets the host's clearing of that material
// alone (a failing clearing skips the pose for the round), the four drop filters in the main
// pass's order, its angles stamped, its moves carved and a row with "residual_round". The rounds
// stop when nothing owed is left or a round keeps no move; a last row counts the owed voxels no
// round reached, with their volume in mm^3.
#include "adaptive.hpp"
#include "results.hpp"
#include "rough_core.hpp"

#include "../calls.hpp"
#include "../host/cancel.hpp"
#include "../host/carried.hpp"
#include "../host/voxel.hpp"

namespace vt {
namespace rough {

namespace {

std::int64_t owed_count(const State &st) {
    py::array_t<bool> owed = py::reinterpret_borrow<py::array_t<bool>>(st.owed_mask);
    const bool *p = owed.data();
    std::int64_t n = 0;
    for (py::ssize_t i = 0; i < owed.size(); ++i) n += p[i];
    return n;
}

// One pose of round `rnd`; true when it kept moves.
bool residual_pose(const Ns &ns, const Job &job, State &st, py::handle o, py::ssize_t rnd) {
    py::object rot = pose_rotation(ns, o);
    py::object rotated = posed_copy(ns, st, o);
    std::vector<py::object> g =
        unpack(host::pose_grid(ns, st.stock_box, rot, st.pivot, rotated.attr("bounds")), 5);
    const Corners rc = blank_corners(g[4]);
    py::tuple bounds = py::make_tuple(rc.e.lo[0], rc.e.lo[1], rc.e.hi[0], rc.e.hi[1]);
    py::object rmap =
        host::project_owed(ns, st.carrier, rot, st.pivot, g[0], g[1], g[2], g[3], st.owed_mask);
    py::object np = ns("np");
    if (!truthy(np.attr("asarray")(rmap.attr("cut")).attr("any")())) return false;

    py::list spare;
    py::object rtp;
    const bool cleared = host::swallow_ordinary(ns, [&] {
        host::ClearSettings s = clear_settings(job, st);
        py::object stock_top = py_float(np.attr("max")(rmap.attr("z")));
        Angles a = read_angles(o);
        py::str label = pct("3+2 residual %d/%d (tilt %.0f, platter %.0f)",
                            py::make_tuple(rnd + 1, ns("_RESIDUAL_ROUNDS"), a.tilt, a.platter));
        rtp = host::clear_residual(st.ad, rotated, job.tool, s, rmap, bounds, stock_top, spare,
                                   label);
    });
    if (!cleared) return false;

    Filtered f = filter_pose(ns, job, st, rtp.attr("segments"), o, rotated);
    if (!truthy(f.kept)) return false;
    const py::ssize_t start = static_cast<py::ssize_t>(st.segments.size());
    stamp_and_append(o, f.kept, st.segments);
    st.total_dropped += f.dropped_into_fixture;
    py::object tips = host::tool_positions(ns, f.kept, rot, st.pivot, st.carrier_cell);
    if (truthy(tips)) host::carve_poses(st.carrier, tips, pose_axis(ns, o));

    py::dict row = pose_row(o, static_cast<py::ssize_t>(st.segments.size()) - start,
                            f.dropped_into_fixture);
    row["residual_round"] = rnd + 1;
    st.per_orientation.append(row);
    return true;
}

}  // namespace

void residual_rounds(const Ns &ns, const Job &job, State &st) {
    if (st.carrier.is_none() || st.owed_mask.is_none() || owed_count(st) == 0) return;
    const py::ssize_t rounds = own::count_of(ns("_RESIDUAL_ROUNDS"));
    for (py::ssize_t rnd = 0; rnd < rounds; ++rnd) {
        host::check_cancel(ns);
        if (narrow_owed_mask(st) == 0) break;
        bool progressed = false;
        for (py::handle o : st.orientations)
            if (residual_pose(ns, job, st, o, rnd)) progressed = true;
        if (!progressed) break;
    }
    const std::int64_t left = narrow_owed_mask(st);
    py::dict summary;
    summary["unreachable_cells"] = left;
    summary["unreachable_mm3"] = owed_volume(left, host::cell(st.carrier));
    st.residual.append(summary);
}

}  // namespace rough
}  // namespace vt
