import copy

import numpy as np
import pytest

from quenvel.config.tool import Tool
from quenvel.sim.voxel import VoxelSim

BOX = {"kind": "box", "x": 20.0, "y": 16.0, "z": 12.0,
       "x_lo": -10.0, "x_hi": 10.0, "y_lo": -8.0, "y_hi": 8.0, "z_lo": -12.0, "z_hi": 0.0}
FLAT = Tool("F6", 6.0, kind="flat")
BALL = Tool("B6", 6.0, kind="ball")


def centres(sim):
    idx = np.indices(sim.occ.shape).reshape(3, -1).T
    return sim.origin + (idx + 0.5) * sim.cell


def swept(points, tip, axis, r, ball):
    """Exact test: is each point inside the tool standing at ``tip`` along ``axis``?"""
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    base = tip + (r * axis if ball else 0.0)
    rel = points - base
    along = rel @ axis
    radial = np.linalg.norm(rel - np.outer(along, axis), axis=1)
    inside = (along >= 0) & (radial <= r)
    if ball:
        inside |= np.linalg.norm(rel, axis=1) <= r
    return inside


def test_for_blank_grid_budget_origin_and_cell():
    sim = VoxelSim.for_blank(BOX, FLAT, target_cell=0.5, max_voxels=6000000)
    assert sim.cell == 0.5 and sim.occ.shape == (40, 32, 24)
    np.testing.assert_array_equal(sim.origin, [-10.0, -8.0, -12.0])
    assert sim.occ.min() == 1

    small = VoxelSim.for_blank(BOX, FLAT, target_cell=0.1, max_voxels=5000)
    assert small.occ.size <= 5000 and small.cell > 0.1
    # the grid covers the box; only voxels centred inside it are material
    hi = small.origin + np.array(small.occ.shape) * small.cell
    assert np.all(hi >= [10.0, 8.0, 0.0])
    c = centres(small)
    inside = np.all((c >= [-10, -8, -12]) & (c <= [10, 8, 0]), axis=1)
    np.testing.assert_array_equal(small.occ.ravel() > 0, inside)


@pytest.mark.parametrize("blank", [dict(BOX, x_hi=-10.0), {"kind": "box", "x": 0.0, "y": 1.0, "z": 1.0}])
def test_for_blank_refuses_an_empty_blank(blank):
    with pytest.raises(ValueError):
        VoxelSim.for_blank(blank, FLAT, target_cell=0.5)


def test_apply_tool_and_carving_a_copy_leave_the_source_alone():
    src = VoxelSim.for_blank(BOX, FLAT, target_cell=1.0)
    dup = copy.copy(src)
    dup.occ = src.occ.copy()
    dup._apply_tool(Tool("B2", 2.0, kind="ball"))
    assert (src.radius, src.ball, src.tool) == (3.0, False, FLAT)
    assert (dup.radius, dup.ball) == (1.0, True)
    dup.carve_poses(np.array([[0.0, 0.0, -5.0]]), np.array([0.0, 0.0, 1.0]))
    assert src.occ.min() == 1 and dup.occ.min() == 0


@pytest.mark.parametrize("tool", [FLAT, BALL], ids=["flat", "ball"])
@pytest.mark.parametrize("axis", [(0, 0, 1), (0.0, -0.5735764, 0.8191520), (0.4, 0.3, 0.8660254)])
def test_carve_removes_what_the_tool_sweeps(tool, axis):
    sim = VoxelSim.for_blank(BOX, tool, target_cell=0.4)
    axis = np.asarray(axis) / np.linalg.norm(axis)
    # a short move: tips a cell apart, as the tool positions give them
    tips = np.linspace([-4.0, -2.0, -6.0], [3.0, 1.0, -7.0], 25)
    sim.carve_poses(tips, axis)
    c = centres(sim)
    exact = np.zeros(len(c), bool)
    for t in tips:
        exact |= swept(c, t, axis, tool.radius, tool.kind == "ball")
    gone = sim.occ.ravel() == 0
    # a voxel's verdict may differ from the exact solid only within a cell or so of its skin
    grown = np.zeros(len(c), bool)
    shrunk = np.zeros(len(c), bool)
    for t in tips:
        grown |= swept(c, t - 1.5 * sim.cell * axis, axis, tool.radius + 1.5 * sim.cell, tool.kind == "ball")
        shrunk |= swept(c, t + 1.5 * sim.cell * axis, axis, tool.radius - 1.5 * sim.cell, tool.kind == "ball")
    assert not np.any(gone & ~grown)
    assert not np.any(shrunk & ~gone)
    assert abs(int(gone.sum()) - int(exact.sum())) < 0.08 * exact.sum()


def test_carve_takes_nothing_from_empty_or_non_finite_tips():
    sim = VoxelSim.for_blank(BOX, FLAT, target_cell=1.0)
    assert sim.carve_poses(np.empty((0, 3)), np.array([0.0, 0.0, 1.0])) == 0
    assert sim.carve_poses(np.array([[np.nan, 0.0, 0.0]]), np.array([0.0, 0.0, 1.0])) == 0
    assert sim.occ.min() == 1
