"""The roughing engines driven the way the 3+2 rough drives them, on the demo part."""
import os
import sys

import numpy as np
import pytest

from quenvel.config.tool import Tool
from quenvel.sim.voxel import VoxelSim
from quenvel.stock import carried
from quenvel.strategy.adaptive import adaptive_clear
from quenvel.toolpath import heights, planes
from quenvel.toolpath.types import MoveType, Toolpath
from quenvel.trunnion import _rotation, pose_matrix, tool_axis_in_part_frame

from test_standin_adaptive import tool_points

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "demo"))
import demo_part as demo  # noqa: E402

ALLOWANCE = 0.5
POSES = [(0.0, 0.0), (35.0, 0.0), (35.0, 90.0), (-35.0, 180.0)]


def part_boxes():
    """The demo part as its solid grid cells, (lo, hi) in part coordinates."""
    xs, ys, zs = demo.XS, demo.YS, demo.ZS
    out = []
    for i in range(len(xs) - 1):
        for j in range(len(ys) - 1):
            for k in range(len(zs) - 1):
                if demo._solid((xs[i] + xs[i + 1]) / 2, (ys[j] + ys[j + 1]) / 2, (zs[k] + zs[k + 1]) / 2):
                    out.append(((xs[i], ys[j], zs[k]), (xs[i + 1], ys[j + 1], zs[k + 1])))
    lo = np.array([b[0] for b in out], float)
    hi = np.array([b[1] for b in out], float)
    return lo, hi


def distance_to_part(pts, lo, hi):
    """Distance from each point to the union of boxes; -1 inside one."""
    out = []
    for chunk in np.array_split(pts, max(1, len(pts) // 5000)):
        gap = np.maximum(np.maximum(lo[None] - chunk[:, None], chunk[:, None] - hi[None]), 0.0)
        dist = np.sqrt((gap * gap).sum(axis=2)).min(axis=1)
        inside = np.any(np.all((chunk[:, None] > lo[None]) & (chunk[:, None] < hi[None]), axis=2), axis=1)
        out.append(np.where(inside, -1.0, dist))
    return np.concatenate(out)


@pytest.fixture(scope="module")
def roughed():
    part = demo.demo_part()
    shift = np.array([0.0, 0.0, -34.0]) - [0.0, 0.0, part.bounds[0][2]]
    mesh = part.copy()
    mesh.apply_translation(shift)
    pivot = np.array([0.0, 0.0, -84.0])
    box = (-33.0, -23.0, -34.0, 33.0, 23.0, 0.0)
    tool = Tool("FLAT6", 6.0, flute_length=20.0, kind="flat")
    x0, y0, z0, x1, y1, z1 = box
    blank = {"kind": "box", "x": x1 - x0, "y": y1 - y0, "z": z1 - z0, "x_lo": x0, "x_hi": x1,
             "y_lo": y0, "y_hi": y1, "z_lo": z0, "z_hi": z1}
    model = VoxelSim.for_blank(blank, tool, mesh=mesh, target_cell=1.0, max_voxels=6000000)
    owed = np.zeros(model.occ.shape, bool)
    poses = []
    for idx, (tilt, platter) in enumerate(POSES):
        R = _rotation(tilt, platter)
        posed = mesh.copy()
        posed.apply_transform(pose_matrix(tilt, platter, pivot))
        xs, ys, z_top, z_bottom, rc = carried.pose_grid(box, R, pivot, posed.bounds)
        stock_map = None
        if idx > 0:
            stock_map = carried.project(model, R, pivot, xs, ys, z_top=z_top, z_bottom=z_bottom)
            mask = carried.part_footprint(posed, stock_map.x, stock_map.y, ALLOWANCE + tool.radius)
            stock_map, left = carried.split_residual(stock_map, tool.radius, stock_map.z_bottom, part_mask=mask)
        top = float(np.max(stock_map.z)) if stock_map is not None else float(rc[:, 2].max())
        residual = []
        tp = adaptive_clear(posed, tool, stepdown=3.0, stock_to_leave=ALLOWANCE, stepover_pct=None, safe_z=20.0,
                            stock_xy=(66.0, 46.0), max_engagement_deg=90.0, coverage_report=[],
                            stock_map=stock_map, residual_report=residual, progress_label="pose",
                            stock_bounds_xy=(rc[:, 0].min(), rc[:, 1].min(), rc[:, 0].max(), rc[:, 1].max()),
                            stock_top=top)
        kept = tp.segments
        if residual:
            owed |= carried.owed_from_regions(model, R, pivot, residual)
        inserted = frozenset()
        if idx > 0:
            samples = carried.pose_map_samples(box, R, pivot, min_samples=200)
            blank_top = carried.project_blank(model, R, pivot, box, posed.bounds, samples=samples)
            fp = planes.apply_feed_plane(Toolpath(kept, tool.id, "pose"), planes.Planes(clearance=20.0, feed_increment=1.0),
                                         heights.footprint_max(blank_top, tool.diameter / 2.0), proved_above_blank=True)
            kept, inserted = fp.segments, fp.feed_plane_inserted
        before = model.occ.copy()
        tips = carried.tool_positions(kept, R, pivot, model.cell)
        if tips:
            model.carve_poses(tips, tool_axis_in_part_frame(tilt, platter))
        poses.append({"R": R, "kept": kept, "before": before, "after": model.occ.copy(), "inserted": inserted,
                      "residual": residual})
    # one residual round: every pose offered what is still owed
    owed &= model.occ > 0
    rounds = []
    for tilt, platter in POSES:
        R = _rotation(tilt, platter)
        posed = mesh.copy()
        posed.apply_transform(pose_matrix(tilt, platter, pivot))
        xs, ys, z_top, z_bottom, rc = carried.pose_grid(box, R, pivot, posed.bounds)
        rmap = carried.project(model, R, pivot, xs, ys, z_top=z_top, z_bottom=z_bottom, only=owed)
        if not np.asarray(rmap.cut).any():
            continue
        tp = adaptive_clear(posed, tool, stepdown=3.0, stock_to_leave=ALLOWANCE, stepover_pct=None, safe_z=20.0,
                            stock_xy=(66.0, 46.0), max_engagement_deg=90.0, stock_map=rmap,
                            stock_bounds_xy=(rc[:, 0].min(), rc[:, 1].min(), rc[:, 0].max(), rc[:, 1].max()),
                            stock_top=float(np.max(rmap.z)), residual_report=[], progress_label="residual")
        before = model.occ.copy()
        tips = carried.tool_positions(tp.segments, R, pivot, model.cell)
        if tips:
            model.carve_poses(tips, tool_axis_in_part_frame(tilt, platter))
        rounds.append({"R": R, "kept": tp.segments, "before": before, "after": model.occ.copy(),
                       "owed_before": int(np.count_nonzero(owed & (before > 0))),
                       "owed_after": int(np.count_nonzero(owed & (model.occ > 0)))})
    return {"poses": poses, "rounds": rounds, "model": model, "owed": owed, "pivot": pivot, "shift": shift,
            "tool": tool}


def test_the_model_only_loses_material_and_loses_some_every_productive_pose(roughed):
    for pose in roughed["poses"]:
        before, after = pose["before"] > 0, pose["after"] > 0
        assert not np.any(after & ~before)
        if any(s.move == MoveType.FEED for s in pose["kept"]):
            assert np.count_nonzero(after) < np.count_nonzero(before)
    # the first pose takes the bulk; the last poses still find stock the first left
    removed = [int(np.count_nonzero(p["before"]) - np.count_nonzero(p["after"])) for p in roughed["poses"]]
    assert removed[0] > sum(removed[1:]) > 0


def test_no_cut_comes_closer_to_the_part_than_the_allowance_less_a_voxel(roughed):
    lo, hi = part_boxes()
    pivot, shift, tool = roughed["pivot"], roughed["shift"], roughed["tool"]
    rng = np.random.default_rng(7)
    for pose in roughed["poses"] + roughed["rounds"]:
        if not any(s.move == MoveType.FEED for s in pose["kept"]):
            continue
        R = pose["R"]
        feeds = np.array([(s.x, s.y, s.z) for s in pose["kept"] if s.move == MoveType.FEED])
        pick = feeds[rng.choice(len(feeds), min(200, len(feeds)), replace=False)]
        pts = np.vstack([tool_points(tool, t, flutes=12.0) for t in pick])
        # back from the pose to the work frame, then to the part's own coordinates
        pts = (pts - pivot) @ R + pivot - shift
        assert distance_to_part(pts, lo, hi).min() >= ALLOWANCE - roughed["model"].cell


def test_feed_plane_rapids_are_the_ones_inserted_and_verified(roughed):
    assert all(pose["inserted"] for pose in roughed["poses"][1:])
    for pose in roughed["poses"][1:]:
        ids = {id(s) for s in pose["kept"]}
        assert pose["inserted"] <= ids
        for s, nxt in zip(pose["kept"], pose["kept"][1:]):
            if id(s) in pose["inserted"]:
                assert s.clearance_verified and nxt.move == MoveType.FEED
                assert (s.x, s.y) == (nxt.x, nxt.y) and s.z > nxt.z


def test_owed_material_is_found_and_a_residual_round_cuts_into_it(roughed):
    owed = roughed["owed"]
    assert owed.shape == roughed["model"].occ.shape and owed.any()
    assert np.all(roughed["poses"][0]["before"][owed] > 0)
    rounds = roughed["rounds"]
    assert rounds
    for r in rounds:
        assert not np.any((r["after"] > 0) & ~(r["before"] > 0))
    assert rounds[-1]["owed_after"] < rounds[0]["owed_before"]
