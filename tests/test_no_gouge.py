"""End to end: every cutting tip of a 3+2 finish touches the part and never cuts into it.

Each tip is checked against the posed mesh's triangles themselves (exact closest points on
facets, edges and corners), not against samples of the surface.
"""
import os
import sys

import numpy as np
import pytest

from quenvel.config.tool import Tool
from quenvel.kernel.distance import ball_intrusion, flat_reach
from quenvel.toolpath.types import MoveType

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "demo"))
from demo_part import cell_part, demo_part  # noqa: E402

# the distance a tip may stand off or reach into the part, mm
TOL = 1e-6
RADIUS = 3.0


def ribbed_part():
    """A pocket with walls, a thin rib (1 mm, a sixth of the tool) and a face sloping at 26.6 deg."""
    xs = [-25.0, -15.0, -5.0, -3.0, -2.0, 5.0, 15.0, 25.0]
    ys = [-15.0, -10.0, -5.0, 5.0, 10.0, 15.0]
    zs = [0.0, 6.0, 14.0, 20.0]

    def solid(x, y, z):
        if z > 14.0:
            return -3.0 < x < -2.0 and -10.0 < y < 10.0
        return not (-15.0 < x < -5.0 and -5.0 < y < 5.0 and z > 6.0)

    mesh = cell_part(xs, ys, zs, solid)
    v = mesh.vertices.copy()
    slope = (v[:, 2] == 14.0) & (v[:, 0] >= 15.0)
    v[slope, 2] -= 0.5 * (v[slope, 0] - 15.0)
    mesh.vertices = v
    return mesh


PARTS = {"ribbed": ribbed_part, "demo": demo_part}


def posed_feeds(vt, mesh, tp, stock):
    """(posed mesh, N x 3 cutting tips) for every pose of a finish, in its own frame."""
    seated, pivot, _ = vt.seat_part(mesh, stock)
    start = 0
    for row in tp.trunnion_report["orientations"]:
        segs = tp.segments[start:start + row["segments"]]
        start += row["segments"]
        if not segs:
            continue
        tilt, platter = row["orientation"]
        posed = seated.copy()
        posed.apply_transform(vt._transform(tilt, platter, pivot))
        yield posed, np.array([(s.x, s.y, s.z) for s in segs if s.move == MoveType.FEED])


@pytest.mark.parametrize("kind", ["ball", "flat"])
@pytest.mark.parametrize("name", sorted(PARTS))
def test_every_cutting_tip_touches_and_never_gouges(vt, name, kind):
    mesh = PARTS[name]()
    assert mesh.is_watertight
    ex, ey, ez = mesh.extents
    stock = {"kind": "box", "x": ex + 6.0, "y": ey + 6.0, "z": ez + 3.0}
    tool = Tool("T1", 2 * RADIUS, flute_length=30.0, kind=kind)
    tp = vt.trunnion_indexed(mesh, tool, stock=stock, stepover_pct=40, nx=48, safe_z=30.0)
    checked = 0
    for posed, tips in posed_feeds(vt, mesh, tp, stock):
        if kind == "ball":
            into = ball_intrusion(posed, tips, RADIUS)
            assert into.max() <= TOL, f"ball centre {RADIUS - into.max():.6f} mm from the part"
            assert into.min() >= -TOL, "a tip stands off the part"
        else:
            # nothing of the part above the tip inside the cylinder, and something at it
            clear = flat_reach(posed, tips, RADIUS, TOL)
            assert clear.min() >= RADIUS - TOL, "the part enters the flat end mill"
            assert flat_reach(posed, tips, RADIUS, -TOL).max() <= RADIUS + TOL, "a tip stands off"
        checked += len(tips)
    assert checked > 500
