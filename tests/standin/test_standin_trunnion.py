import numpy as np
import pytest

from quenvel.trunnion import TrunnionGeometry, _rotation, pose_matrix, tool_axis_in_part_frame


def rx(deg):
    c, s = np.cos(np.radians(deg)), np.sin(np.radians(deg))
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def rz(deg):
    c, s = np.cos(np.radians(deg)), np.sin(np.radians(deg))
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


ANGLES = [(0, 0), (35, 0), (-90, 30), (110, 215), (17.5, -60)]


@pytest.mark.parametrize("tilt, platter", ANGLES)
def test_pose_turns_about_the_pivot(tilt, platter):
    pivot = np.array([12.0, -3.0, -50.0])
    m = pose_matrix(tilt, platter, pivot)
    assert m.shape == (4, 4) and m.dtype == np.float64
    np.testing.assert_allclose(m[:3, :3], rx(tilt) @ rz(platter), atol=1e-12)
    np.testing.assert_allclose(m[3], [0, 0, 0, 1])
    np.testing.assert_allclose(m @ np.append(pivot, 1), np.append(pivot, 1), atol=1e-12)
    p = np.array([4.0, 5.0, 6.0])
    np.testing.assert_allclose((m @ np.append(p, 1))[:3], rx(tilt) @ rz(platter) @ (p - pivot) + pivot, atol=1e-12)


@pytest.mark.parametrize(
    "tilt, platter, axis",
    [
        (0, 0, [0, 0, 1]),
        (0, 90, [0, 0, 1]),
        (90, 0, [0, 1, 0]),  # tilting 90 brings the part's +Y face up to the spindle
        (90, 90, [1, 0, 0]),  # ...and turning the platter first brings +X there
        (-90, 0, [0, -1, 0]),
    ],
)
def test_tool_axis_is_the_part_direction_that_faces_up(tilt, platter, axis):
    got = tool_axis_in_part_frame(tilt, platter)
    assert got.shape == (3,) and got.dtype == np.float64
    np.testing.assert_allclose(got, axis, atol=1e-12)
    np.testing.assert_allclose(_rotation(tilt, platter) @ got, [0, 0, 1], atol=1e-12)


def test_geometry_defaults():
    assert TrunnionGeometry() == TrunnionGeometry(110.0, 50.0, 80.0)
