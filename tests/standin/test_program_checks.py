import sys
from pathlib import Path

import numpy as np
import trimesh

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo"))
from program_checks import segments_through  # noqa: E402


def test_a_segment_passes_through_only_when_it_enters_the_interior():
    # a 20 x 20 x 10 block, top at z=10
    outer = trimesh.creation.box([20, 20, 10], transform=trimesh.transformations.translation_matrix([0, 0, 5]))
    assert outer.is_watertight
    cases = [
        # start, end, passes through
        ((-15, 0, 5), (15, 0, 5), True),  # straight across the block
        ((-15, 0, 12), (15, 0, 12), False),  # above it
        ((-15, 0, 10), (15, 0, 10), False),  # sliding along the top face
        ((0, 0, 10), (0, 0, 30), False),  # a retract from a tip on the top
        ((0, 0, 30), (0, 0, 9.9), True),  # a rapid down into the top
        ((9, 9, 30), (10, 10, 10), False),  # down onto the corner
        ((-10, 15, 20), (10, 15, 20), False),  # beside it
        ((5, 5, 5), (5, 5, 5), False),  # no move at all
        ((-15, -15, 5), (15, 15, 5), True),  # corner to corner, both ends off the box
        ((-30, -5, 5), (-5, -30, 5), False),  # across the box's bounds, missing its corner
        ((-15, 0, 10.5), (15, 0, 40), False),  # wholly above the top
    ]
    got = segments_through(outer, [c[0] for c in cases], [c[1] for c in cases])
    assert got.tolist() == [c[2] for c in cases]
    assert segments_through(outer, np.empty((0, 3)), np.empty((0, 3))).shape == (0,)


def test_a_rapid_counts_when_the_tool_body_would_enter_the_part():
    from program_checks import rapids_touching_part
    from quenvel.config.tool import Tool
    from quenvel.toolpath.types import MoveType, Segment

    block = trimesh.creation.box([20, 20, 10], transform=trimesh.transformations.translation_matrix([0, 0, 5]))
    tool = Tool("FLAT8", 8.0, flute_length=30.0, kind="flat")

    def move(x, y, z, kind=MoveType.RAPID):
        return Segment(x, y, z, 0.0, kind, b_deg=0.0)

    cases = [
        ((11.0, 30.0), (11.0, 2.0), 1),  # down beside the wall: the tip clears it, the body not
        ((15.0, 30.0), (15.0, 2.0), 0),  # a radius and more away from the wall
        ((0.0, 30.0), (0.0, 10.5), 0),   # down to just above the top
        ((0.0, 30.0), (0.0, 9.0), 1),    # down into the top
        ((-20.0, 11.0), (20.0, 11.0), 0),  # across, just above the top
    ]
    for (x0, z0), (x1, z1), want in cases:
        moves = [move(x0, 0.0, z0, MoveType.FEED), move(x1, 0.0, z1)]
        assert rapids_touching_part(moves, lambda b, c: block, tool) == want, (x0, z0, x1, z1)
