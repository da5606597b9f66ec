import math

import numpy as np
import pytest

from quenvel.toolpath.heights import HeightGrid, footprint_max
from quenvel.toolpath.planes import Planes, apply_feed_plane
from quenvel.toolpath.types import MoveType, Segment, Toolpath

F, R = MoveType.FEED, MoveType.RAPID


def grid(bump=3.2, floor=-4.0):
    x = np.arange(-2.0, 20.01, 0.5)
    y = np.arange(-5.0, 5.01, 0.5)
    z = np.full((len(y), len(x)), floor)
    z[:, (x >= 4) & (x <= 6)] = bump
    return HeightGrid(x, y, z, 0.5)


def pose_moves():
    return [Segment(0.0, 0.0, -5.0, 90.0, F, b_deg=35.0), Segment(0.0, 0.0, 20.0, 90.0, R, b_deg=35.0),
            Segment(10.0, 0.0, 20.0, 90.0, R, b_deg=35.0), Segment(10.0, 0.0, -2.0, 90.0, R, b_deg=35.0),
            Segment(10.0, 0.0, -5.0, 90.0, F, b_deg=35.0), Segment(10.0, 0.0, 20.0, 90.0, R, b_deg=35.0)]


@pytest.mark.parametrize("proved", [True, False])
def test_rapids_go_down_to_the_lowest_plane_above_the_path(proved):
    moves = pose_moves()
    out = apply_feed_plane(Toolpath(moves, "T1", "pose"), Planes(clearance=20.0, feed_increment=1.0),
                           grid(), proved_above_blank=proved)
    got = [(s.move, s.x, s.y, s.z) for s in out.segments]
    assert got == [(F, 0.0, 0.0, -5.0), (R, 0.0, 0.0, 4.0), (R, 10.0, 0.0, 4.0), (F, 10.0, 0.0, -5.0),
                   (R, 10.0, 0.0, 20.0)]
    hop = out.segments[2]
    assert out.feed_plane_inserted == frozenset({id(hop)})
    assert hop.clearance_verified is proved and not out.segments[1].clearance_verified
    assert (hop.b_deg, hop.c_deg) == (35.0, 90.0)
    # the cutting moves and the trailing retract are the producer's own objects
    assert out.segments[0] is moves[0] and out.segments[3] is moves[4] and out.segments[4] is moves[5]


@pytest.mark.parametrize("bump, expect", [(3.0, 4.0), (2.999, 3.0), (-4.5, -4.0)])
def test_the_plane_is_strictly_above_the_heights(bump, expect):
    out = apply_feed_plane(Toolpath(pose_moves(), "T1", "pose"), Planes(clearance=20.0, feed_increment=1.0),
                           grid(bump=bump, floor=-100.0))
    assert out.segments[1].z == expect


def test_heights_at_the_clearance_or_nothing_to_lower_leave_the_moves_alone():
    moves = pose_moves()
    for footprint in (grid(bump=20.0), grid(bump=25.0)):
        out = apply_feed_plane(Toolpath(moves, "T1", "pose"), Planes(clearance=20.0, feed_increment=1.0), footprint)
        assert out.segments == moves and out.feed_plane_inserted == frozenset()
    low = [Segment(0.0, 0.0, -5.0, None, F), Segment(0.0, 0.0, 3.0, None, R), Segment(1.0, 0.0, -5.0, None, F)]
    out = apply_feed_plane(Toolpath(low, "T1", "pose"), Planes(clearance=20.0, feed_increment=1.0), grid(bump=2.5, floor=2.5))
    assert out.segments == low


def test_footprint_max_spreads_each_height_over_the_tool():
    x = np.arange(0.0, 10.01, 0.5)
    z = np.full((len(x), len(x)), -np.inf)
    z[10, 10] = 7.0
    fp = footprint_max(HeightGrid(x, x, z, 0.5), 2.0)
    X, Y = np.meshgrid(x, x)
    d = np.hypot(X - 5.0, Y - 5.0)
    assert np.all(fp.z[d <= 2.0] == 7.0)
    assert np.all(fp.z[d > 2.0 + 0.5 * math.sqrt(0.5) + 1e-9] == -np.inf)
    assert fp.at(np.array([5.0, 50.0]), np.array([5.0, 0.0])).tolist() == [7.0, -np.inf]
