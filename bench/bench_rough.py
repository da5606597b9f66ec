"""The demo rough, split into the module's own time and the host engines' time.

The host modules the rough reaches through its namespace (`_carried`, `_planes`, `_heights`,
`_depthmod`, `_spindle`) are wrapped there, and the two it imports per call (the adaptive
clearing and the voxel model) are wrapped in their own modules, so every call into them is
timed; the rest of the wall time is the module, with the trimesh and NumPy work it does itself
(posing copies, owed-voxel narrowing).
"""
import time

from _load import load
from bench_finish import Clock, Proxy, STOCK

import quenvel.sim.voxel as voxel
import quenvel.strategy.adaptive as adaptive
from demo_part import demo_part
from quenvel.config.tool import Tool
from quenvel.spindle import SpindleProfile

CARRIED = ["pose_grid", "project", "part_footprint", "split_residual", "owed_from_regions",
           "pose_map_samples", "_rotate_corners", "pose_map_sampling_error", "project_blank",
           "tool_positions"]


def timed_rough(vt, part, tool, **job):
    clock = Clock()
    saved = vt._carried, vt._planes, vt._heights, vt._depthmod, vt._spindle
    saved_clear = adaptive.adaptive_clear
    saved_for_blank = voxel.VoxelSim.__dict__["for_blank"]
    saved_carve = voxel.VoxelSim.carve_poses
    vt._carried = Proxy(vt._carried, clock, "carried", CARRIED)
    vt._planes = Proxy(vt._planes, clock, "planes", ["apply_feed_plane"])
    vt._heights = Proxy(vt._heights, clock, "heights", ["footprint_max"])
    vt._depthmod = Proxy(vt._depthmod, clock, "depth", ["upper_envelope"])
    vt._spindle = Proxy(vt._spindle, clock, "spindle", ["clears"])
    adaptive.adaptive_clear = clock.wrap("adaptive.adaptive_clear", saved_clear)
    voxel.VoxelSim.for_blank = classmethod(
        clock.wrap("voxel.for_blank", saved_for_blank.__func__))
    voxel.VoxelSim.carve_poses = clock.wrap("voxel.carve_poses", saved_carve)
    try:
        t0 = time.perf_counter()
        tp = vt.trunnion_adaptive(part, tool, **job)
        wall = time.perf_counter() - t0
    finally:
        vt._carried, vt._planes, vt._heights, vt._depthmod, vt._spindle = saved
        adaptive.adaptive_clear = saved_clear
        voxel.VoxelSim.for_blank = saved_for_blank
        voxel.VoxelSim.carve_poses = saved_carve
    host = sum(clock.spent.values())
    print(f"demo rough: {len(part.faces)} faces, {len(tp.segments)} moves, "
          f"{len(tp.trunnion_report['orientations'])} pose rows, {wall:.2f} s wall")
    print(f"  {'module (own code, its trimesh/NumPy work)':43s} {wall - host:8.3f} s")
    print(f"  {'host engines':43s} {host:8.3f} s")
    for name, spent in sorted(clock.spent.items(), key=lambda kv: -kv[1]):
        n = clock.calls[name]
        print(f"    {name:41s} {spent:8.3f} s  {n:7d} calls  {spent / n * 1e3:10.2f} ms/call")
    return tp


def main():
    vt, _ = load(description=__doc__.splitlines()[0])
    tool = Tool("FLAT8", 8.0, flute_length=30.0, kind="flat")
    timed_rough(vt, demo_part(), tool, stock=STOCK, stepdown=1.5, stock_to_leave=0.5,
                safe_z=15.0, fixture_radius=45.0, carry_stock=True, feed_plane=True,
                max_z_depth=40.0, spindle=SpindleProfile(modelled=True, shank_length=8.0))


if __name__ == "__main__":
    main()
