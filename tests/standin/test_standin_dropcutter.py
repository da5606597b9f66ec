import sys
from pathlib import Path

import numpy as np
import pytest
import trimesh

from quenvel.config.tool import Tool
from quenvel.depth import upper_envelope
from quenvel.kernel.distance import ball_intrusion, flat_reach
from quenvel.kernel.raycast import RaycastDropCutter

R = 3.0


def tips_on(mesh, kind, xs, ys):
    return RaycastDropCutter().drop_grid(mesh, Tool("T1", 2 * R, kind=kind), xs, ys)


def surface_under(mesh, xs, ys):
    X, Y = np.meshgrid(xs, ys)
    return upper_envelope(mesh).edge_z(np.column_stack((X.ravel(), Y.ravel()))).reshape(X.shape)


@pytest.mark.parametrize("kind", ["ball", "flat"])
def test_box_top_and_overhang(kind):
    # 40 x 30 box, top at z=5. Columns run past every edge, with different
    # spacings in X and Y, so the footprint must reach exactly R each way.
    box = trimesh.creation.box([40, 30, 10])
    xs = np.linspace(-25, 25, 51)
    ys = np.linspace(-19.5, 19.5, 14)
    tips = tips_on(box, kind, xs, ys)

    X, Y = np.meshgrid(xs, ys)
    d = np.hypot(np.maximum(abs(X) - 20, 0), np.maximum(abs(Y) - 15, 0))
    if kind == "flat":
        expected = np.full(d.shape, 5.0)
    else:
        # the ball rolls over the edge
        expected = 5.0 - R + np.sqrt(np.clip(R * R - d * d, 0, None))
    expected[d > R + 1e-9] = np.nan

    on_top = d == 0
    assert np.all(tips[on_top] == 5.0)
    np.testing.assert_allclose(tips, expected, atol=1e-9, equal_nan=True)


@pytest.mark.parametrize("kind", ["ball", "flat"])
def test_tilted_box_touches_without_gouging(kind):
    box = trimesh.creation.box([60, 50, 10])
    box.apply_transform(
        trimesh.transformations.rotation_matrix(np.radians(25), [0, 1, 0])
        @ trimesh.transformations.rotation_matrix(np.radians(-15), [1, 0, 0])
    )
    xs = np.linspace(-15, 15, 31)
    ys = np.linspace(-12, 12, 9)
    tips = tips_on(box, kind, xs, ys)

    assert np.all(np.isfinite(tips))
    assert np.all(tips >= surface_under(box, xs, ys) - 1e-9)

    # exact contact with the top plane: a ball's centre is R from the plane,
    # a flat end rests on the uphill point of its rim
    top = box.face_normals[:, 2].argmax()
    n, p = box.face_normals[top], box.triangles[top][0]
    X, Y = np.meshgrid(xs, ys)
    plane = p[2] - (n[0] * (X - p[0]) + n[1] * (Y - p[1])) / n[2]
    if kind == "ball":
        exact = plane + R * (1 / n[2] - 1)
    else:
        exact = plane + R * np.hypot(n[0], n[1]) / n[2]
    np.testing.assert_allclose(tips, exact, atol=1e-9)


def test_any_columns_and_the_point_query_agree():
    box = trimesh.creation.box([10, 10, 10])
    xs, ys = np.array([0.0, 1.0, 3.0, 8.5]), np.array([-4.0, 6.5])
    tips = tips_on(box, "ball", xs, ys)
    X, Y = np.meshgrid(xs, ys)
    points = RaycastDropCutter().drop_points(box, Tool("T1", 2 * R), np.column_stack((X.ravel(), Y.ravel())))
    np.testing.assert_array_equal(tips.ravel(), points)
    assert np.isnan(tips[0, 3]) and tips[1, 0] == pytest.approx(5.0 - R + np.sqrt(R * R - 1.5**2))


def test_the_old_lattice_argument_warns_and_changes_nothing():
    with pytest.warns(DeprecationWarning, match="ignored"):
        cutter = RaycastDropCutter(resolution=0.1)
    box = trimesh.creation.box([10, 10, 10])
    xs = np.linspace(-6, 6, 7)
    np.testing.assert_array_equal(
        cutter.drop_grid(box, Tool("T1", 2 * R), xs, xs), tips_on(box, "ball", xs, xs)
    )


def rotated_demo_part():
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo"))
    from demo_part import demo_part

    mesh = demo_part()
    mesh.apply_transform(trimesh.transformations.rotation_matrix(0.6, [1.0, 0.3, 0.2]))
    return mesh


@pytest.mark.parametrize("kind", ["ball", "flat"])
def test_random_columns_touch_without_gouging(kind):
    # a tilted part with pockets, a lip and a boss: facets, edges and corners at every slope
    mesh = rotated_demo_part()
    lo, hi = mesh.bounds
    xy = np.random.default_rng(7).uniform(lo[:2] - R - 1, hi[:2] + R + 1, (3000, 2))
    tips = RaycastDropCutter().drop_points(mesh, Tool("T1", 2 * R, kind=kind), xy)
    cut = np.isfinite(tips)
    points = np.column_stack((xy[cut], tips[cut]))
    if kind == "ball":
        into = ball_intrusion(mesh, points, R)
        assert into.max() <= 1e-9 and into.min() >= -1e-9
    else:
        assert flat_reach(mesh, points, R, 1e-9).min() >= R - 1e-9
        assert flat_reach(mesh, points, R, -1e-9).max() <= R + 1e-9
    # NaN only where no part of the mesh lies within the radius of the column
    below = np.column_stack((xy[~cut], np.full((~cut).sum(), lo[2] - 1.0)))
    assert 0 < len(below) < len(xy)
    assert flat_reach(mesh, below, R, 0.0).min() > R


def test_rays_that_hit_nothing_give_nan():
    # a part left in metres: almost every column of a millimetre grid misses it
    part = trimesh.creation.box([0.06, 0.04, 0.03])
    xs = np.linspace(-30, 30, 61)
    tips = tips_on(part, "ball", xs, xs)
    # the whole millimetre columns within the radius of the tiny part: 29 of 3721
    assert np.isfinite(tips).sum() == 29
    env = upper_envelope(part)
    far = np.array([[10.0, 10.0, 0.0], [20.0, -5.0, 1.0]])
    assert np.isnan(env.edge_z(far[:, :2])).all() and np.isnan(env.depth(far)).all()
    assert not env.over(far, 0.0).any()


def test_cached_data_follows_a_mesh_moved_in_place():
    box = trimesh.creation.box([10, 10, 10])
    cutter, tool = RaycastDropCutter(), Tool("T1", 2 * R)
    xy = np.array([[0.0, 0.0], [7.0, 0.0]])
    first = cutter.drop_points(box, tool, xy)
    box.apply_translation([2.0, 0.0, 5.0])
    np.testing.assert_allclose(cutter.drop_points(box, tool, xy), [10.0, 10.0])
    assert first[0] == 5.0 and first[1] < 5.0
