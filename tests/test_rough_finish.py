"""Rough, then finish on what the rough left, end to end on the stand-in's real engines."""
import os
import sys

import numpy as np
import pytest

from quenvel.config.tool import Tool
from quenvel.sim.voxel import VoxelSim
from quenvel.toolpath.types import MoveType

from _march import march_reference

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "standin"))
from test_standin_adaptive import tool_points  # noqa: E402
from test_standin_rough_engines import distance_to_part, part_boxes  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(__file__)), "demo"))
from demo_part import cell_part, demo_part  # noqa: E402

STOCK = {"kind": "box", "x": 66.0, "y": 46.0, "z": 34.0}
LEAVE = 0.5
FLAT = Tool("FLAT6", 6.0, flute_length=20.0, kind="flat")
BALL = Tool("BALL6", 6.0, flute_length=12.0, kind="ball")


@pytest.fixture(scope="module")
def demo_rough(vt):
    """The demo part roughed on the default orientations, with every carve's material count."""
    counts = []
    carve = VoxelSim.carve_poses

    def counting(self, tips, axis):
        before = int(np.count_nonzero(np.asarray(self.occ) > 0))
        out = carve(self, tips, axis)
        counts.append((before, int(np.count_nonzero(np.asarray(self.occ) > 0))))
        return out

    VoxelSim.carve_poses = counting
    try:
        tp = vt.trunnion_adaptive(demo_part(), FLAT, stock=STOCK, stepdown=3.0,
                                  stock_to_leave=LEAVE, safe_z=15.0, carry_stock=True,
                                  feed_plane=True)
    finally:
        VoxelSim.carve_poses = carve
    return tp, counts


def test_the_carried_model_only_loses_material(demo_rough):
    tp, counts = demo_rough
    rows = tp.trunnion_report["orientations"]
    productive = [r for r in rows if r["segments"] > 0]
    assert len(counts) == len(productive) >= 5
    assert all(after <= before for before, after in counts)
    main = [c for c, r in zip(counts, productive) if "residual_round" not in r]
    assert all(after < before for before, after in main)
    assert tp.carried_stock is not None
    assert tp.carried_stock.trunnion_stock_setup[1] == (-33.0, -23.0, -34.0, 33.0, 23.0, 0.0)


def test_no_cutting_move_comes_closer_than_the_allowance_less_a_voxel(vt, demo_rough):
    tp, _ = demo_rough
    part = demo_part()
    seated, pivot, _ = vt.seat_part(part, STOCK)
    shift = seated.bounds[0] - part.bounds[0]
    lo, hi = part_boxes()
    cell = tp.trunnion_report["carrier_cell"]
    rng = np.random.default_rng(3)
    feeds = [s for s in tp.segments if s.move == MoveType.FEED]
    assert feeds
    for k in rng.choice(len(feeds), min(600, len(feeds)), replace=False):
        s = feeds[k]
        r = np.asarray(vt._rotation(s.b_deg, s.c_deg))
        pts = tool_points(FLAT, np.array([s.x, s.y, s.z]), flutes=12.0)
        pts = (pts - pivot) @ r + pivot - shift  # pose -> work -> part coordinates
        assert distance_to_part(pts, lo, hi).min() >= LEAVE - cell


def pocket_block():
    """A 40 x 30 x 20 mm block with a 16 x 12 mm pocket 8 mm deep in its top."""
    xs, ys, zs = (-20.0, -8.0, 8.0, 20.0), (-15.0, -6.0, 6.0, 15.0), (0.0, 12.0, 20.0)
    return cell_part(xs, ys, zs, lambda x, y, z: not (abs(x) < 8 and abs(y) < 6 and z > 12))


def test_finish_stock_after_a_rough_is_the_allowance(vt):
    part = pocket_block()
    stock = {"kind": "box", "x": 46.0, "y": 36.0, "z": 24.0}
    top = [vt.Orientation(0.0, 0.0)]
    rough = vt.trunnion_adaptive(part, FLAT, top, stock=stock, stepdown=2.0,
                                 stock_to_leave=LEAVE, safe_z=10.0, carry_stock=True)
    model = rough.carried_stock
    finish = vt.trunnion_indexed(part, BALL, top, stock=stock, scallop_height=0.05, nx=60,
                                 safe_z=10.0, carried_stock=model, expected_allowance=LEAVE)
    rep = finish.trunnion_report
    assert rep["finish_stock_expected_mm"] == LEAVE and rep["finish_stock_checked_samples"] > 0
    tips = np.array([(s.x, s.y, s.z) for s in finish.segments if s.move == MoveType.FEED])
    pivot = rough.trunnion_report["pivot"]
    (_, depths), = march_reference(vt, [((0.0, 0.0), tips)], np.asarray(model.occ),
                                   float(model.cell), model.origin, pivot)
    assert abs(float(np.median(depths)) - LEAVE) <= 2 * float(model.cell)
    assert rep["finish_stock_max_mm"] == pytest.approx(float(depths.max()))
