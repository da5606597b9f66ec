import numpy as np
import trimesh

from quenvel.depth import upper_envelope


def step_block():
    # a low block (top z=2) from x=-10..0 beside a tall one (top z=8) from x=0..10
    low = trimesh.creation.box([10, 10, 4], transform=trimesh.transformations.translation_matrix([-5, 0, 0]))
    tall = trimesh.creation.box([10, 10, 16], transform=trimesh.transformations.translation_matrix([5, 0, 0]))
    return trimesh.util.concatenate([low, tall])


def test_depth_follows_the_outside_edge_over_each_column():
    env = upper_envelope(step_block())
    assert env.top == 8.0
    points = np.array(
        [
            [-5, 0, 0.5],  # inside the low block
            [5, 0, 0.5],  # same height, inside the tall block
            [5, 0, 9.0],  # above the tall block
            [20, 0, 0.0],  # nothing over or under this column
            [-5, 20, -50.0],
        ]
    )
    np.testing.assert_allclose(env.depth(points), [1.5, 7.5, -1.0, np.nan, np.nan], equal_nan=True)


def test_over_is_strict_and_never_true_without_a_surface():
    env = upper_envelope(step_block())
    points = np.array([[-5, 0, 0.5], [5, 0, 0.5], [5, 0, 6.5], [20, 0, -100.0]])
    # depths 1.5, 7.5, 1.5, nan
    assert env.over(points, 1.5).tolist() == [False, True, False, False]
    assert env.over(points, 1.0).tolist() == [True, True, True, False]


def test_no_points():
    env = upper_envelope(step_block())
    assert env.depth(np.empty((0, 3))).shape == (0,)
    assert env.over(np.empty((0, 3)), 0.0).dtype == bool
