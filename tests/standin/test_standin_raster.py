import numpy as np
import pytest
import trimesh

from quenvel.config.tool import Tool
from quenvel.strategy.threeaxis import HeightMap, build_xy_heightmap, finish_raster
from quenvel.toolpath.types import MoveType

RAPID, FEED = MoveType.RAPID, MoveType.FEED
nan = np.nan
TOOL = Tool("T1", 6.0)


def moves(toolpath):
    return [(s.move, s.x, s.y, s.z) for s in toolpath.segments]


def test_gaps_are_crossed_at_safe_z_and_never_cut():
    hmap = HeightMap(
        x=np.array([0.0, 1.0, 2.0, 3.0]),
        y=np.array([10.0, 11.0, 12.0, 13.0]),
        z=np.array(
            [
                [1.0, 2.0, nan, 3.0],
                [4.0, nan, nan, 5.0],
                [nan, nan, nan, nan],
                [6.0, 7.0, 8.0, 9.0],
            ]
        ),
    )
    toolpath = finish_raster(None, TOOL, hmap=hmap, safe_z=20)
    assert toolpath.strategy == "raster" and toolpath.tool_id == "T1"
    assert moves(toolpath) == [
        (RAPID, 0.0, 10.0, 20.0),
        (FEED, 0.0, 10.0, 1.0),
        (FEED, 1.0, 10.0, 2.0),
        (RAPID, 1.0, 10.0, 20.0),
        (RAPID, 3.0, 10.0, 20.0),
        (FEED, 3.0, 10.0, 3.0),
        (RAPID, 3.0, 10.0, 20.0),
        # odd rows run back the other way
        (RAPID, 3.0, 11.0, 20.0),
        (FEED, 3.0, 11.0, 5.0),
        (RAPID, 3.0, 11.0, 20.0),
        (RAPID, 0.0, 11.0, 20.0),
        (FEED, 0.0, 11.0, 4.0),
        (RAPID, 0.0, 11.0, 20.0),
        # the empty row has no moves at all
        (RAPID, 3.0, 13.0, 20.0),
        (FEED, 3.0, 13.0, 9.0),
        (FEED, 2.0, 13.0, 8.0),
        (FEED, 1.0, 13.0, 7.0),
        (FEED, 0.0, 13.0, 6.0),
        (RAPID, 0.0, 13.0, 20.0),
    ]
    assert all(type(v) is float for s in toolpath.segments for v in (s.x, s.y, s.z))
    assert all(s.c_deg is None and s.b_deg is None for s in toolpath.segments)

    # without a safe Z the raster clears the highest cut by 5 mm
    default = finish_raster(None, TOOL, hmap=hmap)
    assert {s.z for s in default.segments if s.move is RAPID} == {14.0}


def test_all_nan_map_gives_no_moves():
    hmap = HeightMap(x=np.array([0.0, 1.0]), y=np.array([0.0, 1.0]), z=np.full((2, 2), nan))
    assert finish_raster(None, TOOL, hmap=hmap).segments == []


def test_raster_over_a_real_box():
    box = trimesh.creation.box([20, 10, 4])
    toolpath = finish_raster(box, TOOL, nx=11, stepover_pct=50)
    feeds = [s for s in toolpath.segments if s.move is FEED]
    rows = sorted({s.y for s in feeds})
    # 10 mm of Y at a 3 mm stepover needs 5 rows from edge to edge
    assert rows == pytest.approx(np.linspace(-5, 5, 5).tolist())
    assert all(s.z == 2.0 for s in feeds)
    assert len(feeds) == 11 * 5


@pytest.mark.parametrize("nx, ny", [(1, 5), (5, 1)])
def test_heightmap_needs_two_columns_and_rows(nx, ny):
    with pytest.raises(ValueError, match="at least 2"):
        build_xy_heightmap(trimesh.creation.box([1, 1, 1]), TOOL, nx=nx, ny=ny)
