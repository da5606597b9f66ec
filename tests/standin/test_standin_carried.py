import numpy as np
import pytest
import trimesh

from quenvel.config.tool import Tool
from quenvel.sim.voxel import VoxelSim
from quenvel.stock import carried
from quenvel.toolpath.types import MoveType, Segment
from quenvel.trunnion import _rotation

BOX = (-10.0, -8.0, -12.0, 10.0, 8.0, 0.0)
PIVOT = np.array([0.0, 0.0, -30.0])
FLAT = Tool("F4", 4.0, kind="flat")


def blank(box=BOX):
    x0, y0, z0, x1, y1, z1 = box
    return {"kind": "box", "x": x1 - x0, "y": y1 - y0, "z": z1 - z0, "x_lo": x0, "x_hi": x1,
            "y_lo": y0, "y_hi": y1, "z_lo": z0, "z_hi": z1}


@pytest.fixture
def model():
    return VoxelSim.for_blank(blank(), FLAT, target_cell=0.5)


def posed(R, p):
    return (np.asarray(p, float) - PIVOT) @ R.T + PIVOT


def test_pose_grid_covers_the_rotated_blank():
    R = _rotation(35.0, 90.0)
    xs, ys, z_top, z_bottom, rc = carried.pose_grid(BOX, R, PIVOT, np.zeros((2, 3)))
    np.testing.assert_allclose(rc, carried._rotate_corners(BOX, R, PIVOT))
    corners = np.array([[x, y, z] for x in (-10, 10) for y in (-8, 8) for z in (-12, 0)], float)
    np.testing.assert_allclose(np.sort(rc, axis=0), np.sort(posed(R, corners), axis=0))
    assert (xs[0], ys[0]) == (rc[:, 0].min(), rc[:, 1].min())
    assert xs[-1] <= rc[:, 0].max() + 1e-9 and rc[:, 0].max() - xs[-1] < xs[1] - xs[0]
    assert (z_top, z_bottom) == (rc[:, 2].max(), rc[:, 2].min())
    assert len(xs) >= 200 or len(ys) >= 200


def test_sampling_error_and_sample_count():
    assert carried.pose_map_sampling_error(0.4, 0.0) == 0.0
    assert carried.pose_map_sampling_error(0.4, -35.0) == carried.pose_map_sampling_error(0.4, 35.0) > 0
    assert carried.pose_map_sampling_error(0.4, 90.0) == np.inf
    R = _rotation(0.0, 0.0)
    assert carried.pose_map_samples(BOX, R, PIVOT, min_samples=200) == 200
    assert carried.pose_map_samples((0, 0, 0, 400, 10, 10), R, PIVOT, min_samples=200) == 801


@pytest.mark.parametrize("tilt, platter", [(0.0, 0.0), (35.0, 90.0), (-30.0, 200.0)])
def test_project_sees_the_carved_pocket_from_any_pose(model, tilt, platter):
    # a pocket cut straight down from the top at tilt 0
    tips = np.array([[x, y, -5.0] for x in np.arange(-3.0, 3.01, 0.5) for y in (0.0,)])
    model.carve_poses(tips, np.array([0.0, 0.0, 1.0]))
    R = _rotation(tilt, platter)
    xs, ys, z_top, z_bottom, rc = carried.pose_grid(BOX, R, PIVOT, None)
    m = carried.project(model, R, PIVOT, xs, ys, z_top=z_top, z_bottom=z_bottom)
    assert m.z.shape == (len(ys), len(xs)) and isinstance(m.z_bottom, float)
    assert np.max(m.z) <= z_top + 1e-9
    # the top of each column is never below the true material there: check over the
    # carved blank at sample columns by marching down through the exact solid
    centres = model.origin + (np.indices(model.occ.shape).reshape(3, -1).T + 0.5) * model.cell
    solid = posed(R, centres[model.occ.ravel() > 0])
    ix = np.rint((solid[:, 0] - xs[0]) / m.pitch).astype(int)
    iy = np.rint((solid[:, 1] - ys[0]) / m.pitch).astype(int)
    ok = (ix >= 0) & (ix < len(xs)) & (iy >= 0) & (iy < len(ys))
    assert np.all(m.z[iy[ok], ix[ok]] >= solid[ok, 2] - 1e-9)
    if tilt == 0.0:
        # straight down into the pocket's middle: the floor at -5, the top elsewhere
        j, i = np.argmin(abs(ys - 0.0)), np.argmin(abs(xs - 0.0))
        assert abs(m.z[j, i] - (-5.0)) <= model.cell
        assert abs(m.z[np.argmin(abs(ys + 6.5)), i] - 0.0) <= model.cell
        assert m.cut.all() or m.cut[1:-1, 1:-1].all()


def test_project_only_restricts_z_and_cut_but_not_top(model):
    R = _rotation(0.0, 0.0)
    xs, ys, z_top, z_bottom, _ = carried.pose_grid(BOX, R, PIVOT, None)
    only = np.zeros(model.occ.shape, bool)
    only[:4, :4, :10] = True  # a column of owed voxels in the -X -Y corner, up to -7
    m = carried.project(model, R, PIVOT, xs, ys, z_top=z_top, z_bottom=z_bottom, only=only)
    cx, cy = xs[np.nonzero(m.cut)[1]], ys[np.nonzero(m.cut)[0]]
    assert m.cut.any() and cx.max() < -8.0 + 1.5 and cy.max() < -6.0 + 1.5
    assert np.max(m.z) <= -7.0 + model.cell and np.all(m.z[~m.cut] == m.z_bottom)
    assert np.min(m.top[1:-1, 1:-1]) >= -model.cell


def test_tool_positions_sample_every_move_in_the_work_frame():
    R = _rotation(35.0, 90.0)
    moves = [Segment(0.0, 0.0, 10.0, None, MoveType.RAPID), Segment(0.0, 0.0, -3.0, None, MoveType.FEED),
             Segment(4.0, 3.0, -3.0, None, MoveType.FEED), Segment(4.0, 3.0, 10.0, None, MoveType.RAPID)]
    tips = carried.tool_positions(moves, R, PIVOT, 0.5)
    assert tips and len(tips) == 26 + 10 + 26 + 1
    pts = np.asarray(tips)
    back = posed(R, pts)
    assert np.all(np.linalg.norm(np.diff(back, axis=0), axis=1) <= 0.5 + 1e-9)
    np.testing.assert_allclose(back[[0, -1]], [[0, 0, 10], [4, 3, 10]], atol=1e-9)
    empty = carried.tool_positions([], R, PIVOT, 0.5)
    assert not empty and len(np.asarray(empty)) == 0


def test_split_residual_takes_off_small_islands_by_the_part_only():
    x = np.arange(0.0, 20.0, 0.5)
    y = np.arange(0.0, 10.0, 0.5)
    z = np.full((len(y), len(x)), -5.0)
    cut = np.zeros(z.shape, bool)
    cut[2:4, 2:4] = True     # 1 mm2 against the part
    cut[2:4, 30:32] = True   # 1 mm2 in the open
    cut[10:20, 10:30] = True  # a large region against the part
    z[cut] = 2.0
    m = carried.StockMap(x, y, z, -5.0, cut, z.copy(), 0.5)
    part = np.zeros(z.shape, bool)
    part[:6, :8] = True
    part[8:, 8:32] = True
    rest, info = carried.split_residual(m, 2.0, -5.0, part_mask=part)
    assert info == {"islands": 1, "area_mm2": 1.0, "level": 2.0}
    assert not rest.cut[2:4, 2:4].any() and rest.cut[2:4, 30:32].all() and rest.cut[10:20, 10:30].all()
    assert np.all(rest.z[2:4, 2:4] == -5.0) and m.cut[2:4, 2:4].all()
    assert rest.top[2, 2] == 2.0
    same, none = carried.split_residual(m, 2.0, -5.0, part_mask=np.zeros(z.shape, bool))
    assert same is m and not none["islands"]


def test_label_regions_four_connected():
    mask = np.array([[1, 1, 0, 1], [0, 1, 0, 1], [1, 0, 0, 0], [1, 1, 1, 1]], bool)
    labels, n = carried.label_regions(mask)
    assert n == 3
    assert len({labels[0, 0], labels[1, 1]}) == 1 and labels[0, 3] == labels[1, 3] != labels[0, 0]
    assert labels[2, 0] == labels[3, 3] and labels[~mask].max() == 0


def test_part_footprint_marks_the_part_grown_by_the_offset():
    part = trimesh.creation.box([4.0, 4.0, 2.0])
    x = np.arange(-6.0, 6.01, 0.25)
    mask = carried.part_footprint(part, x, x, 1.0)
    X, Y = np.meshgrid(x, x)
    d = np.hypot(np.maximum(abs(X) - 2, 0), np.maximum(abs(Y) - 2, 0))
    assert np.all(mask[d <= 1.0 - 1e-9]) and not np.any(mask[d > 1.0 + 0.25])
