"""Carving one pose of tool positions into a six-million-voxel stock model.

The demo part is seated in its 66 x 46 x 34 blank, the blank voxelised at the largest grid the
roughing asks for (6 000 000 voxels), and one pose of the demo rough (tilt 0 and tilt 35 with
platter 90; 6 mm flat end, 3 mm depth of cut) is cut from it by the stand-in's adaptive
clearing. Timed lines:
  tool positions   the pose's moves sampled a cell apart, work frame (one call)
  carve            VoxelSim.carve_poses on all of those tips (one call, the model reset first)
  carve, 40k tips  the same on an even subset of about 40 000 tips
and, inside one carve: the footprint lattice (tips snapped, spread over the tool's footprint)
and the pass over the grid (every voxel looked up once). Best of three runs each.
"""
import time

import numpy as np
from _load import load

from demo_part import demo_part
from quenvel.config.tool import Tool
from quenvel.sim import voxel
from quenvel.sim.voxel import VoxelSim
from quenvel.stock import carried
from quenvel.strategy.adaptive import adaptive_clear
from quenvel.trunnion import _rotation, pose_matrix, tool_axis_in_part_frame

STOCK = {"kind": "box", "x": 66.0, "y": 46.0, "z": 34.0}


def best(fn, runs=3):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return min(times), out


def main():
    vt, _ = load(description=__doc__.splitlines()[0])
    mesh, pivot, box = vt.seat_part(demo_part(), STOCK)
    pivot = np.asarray(pivot, dtype=float)
    tool = Tool("FLAT6", 6.0, flute_length=20.0, kind="flat")
    x0, y0, z0, x1, y1, z1 = box
    blank = {"kind": "box", "x": x1 - x0, "y": y1 - y0, "z": z1 - z0, "x_lo": x0, "x_hi": x1,
             "y_lo": y0, "y_hi": y1, "z_lo": z0, "z_hi": z1}
    model = VoxelSim.for_blank(blank, tool, mesh=mesh, target_cell=0.25, max_voxels=6000000)
    full = model.occ.copy()
    print(f"model: {'x'.join(map(str, model.occ.shape))} = {model.occ.size} voxels, cell {model.cell:.4f} mm")

    for tilt, platter in ((0.0, 0.0), (35.0, 90.0)):
        R = _rotation(tilt, platter)
        posed = mesh.copy()
        posed.apply_transform(pose_matrix(tilt, platter, pivot))
        rc = carried._rotate_corners(box, R, pivot)
        tp = adaptive_clear(posed, tool, stepdown=3.0, stock_to_leave=0.5, max_engagement_deg=90.0,
                            stock_bounds_xy=(rc[:, 0].min(), rc[:, 1].min(), rc[:, 0].max(), rc[:, 1].max()),
                            stock_top=float(rc[:, 2].max()))
        axis = tool_axis_in_part_frame(tilt, platter)
        t_tips, tips = best(lambda: carried.tool_positions(tp.segments, R, pivot, model.cell))
        pts = np.asarray(tips)

        def carve(p):
            model.occ[...] = full
            t0 = time.perf_counter()
            model.carve_poses(p, axis)
            return time.perf_counter() - t0

        t_all = min(carve(pts) for _ in range(3))
        removed = int(np.count_nonzero(full)) - int(np.count_nonzero(model.occ))
        sub = pts[:: max(1, len(pts) // 40000)]
        t_sub = min(carve(sub) for _ in range(3))

        # the same carve with the grid pass skipped, to split lattice from grid pass
        slabs = voxel._slabs
        voxel._slabs = lambda shape: iter(())
        try:
            t_lattice = min(carve(pts) for _ in range(3))
        finally:
            voxel._slabs = slabs
        print(f"pose tilt {tilt:.0f} platter {platter:.0f}: {len(tp.segments)} moves, {len(pts)} tips, "
              f"{removed} voxels removed")
        print(f"  tool positions   {t_tips * 1e3:8.1f} ms")
        print(f"  carve            {t_all * 1e3:8.1f} ms   (footprint lattice {t_lattice * 1e3:.1f} ms, "
              f"grid pass {(t_all - t_lattice) * 1e3:.1f} ms)")
        print(f"  carve, {len(sub)} tips {t_sub * 1e3:8.1f} ms")


if __name__ == "__main__":
    main()
