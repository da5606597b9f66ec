"""The fixture-intrusion count and the finish-stock check, called as the strategies call them."""
import math
import types

import numpy as np
import pytest

from quenvel.strategy import _cancel
from quenvel.toolpath.types import MoveType, Segment

from _march import march_reference, march_windowed, work_frame_poses

BASIS = "sampled axial columns through approximate occupancy; not swept engagement"
KEYS = ["finish_stock_mean_mm", "finish_stock_p95_mm", "finish_stock_max_mm",
        "finish_stock_expected_mm", "finish_stock_over_pct", "finish_stock_over_samples",
        "finish_stock_checked_samples", "finish_stock_worst_samples", "finish_stock_grid_mm",
        "finish_stock_basis"]


class Untouchable:
    def __getattribute__(self, name):
        raise AssertionError(f"read .{name}")


def cut(x, y, z, b=0.0, c=0.0):
    return Segment(x, y, z, c, MoveType.FEED, b_deg=b)


# ---- fixture intrusions ------------------------------------------------------------------------

@pytest.mark.parametrize("radius", [None, 0, 0.0, -1.0])
def test_intrusions_off_reads_nothing(vt, radius):
    assert vt.fixture_intrusions([Untouchable()], Untouchable(), radius, Untouchable()) == 0


@pytest.mark.parametrize("pivot, radius, seg, counted", [
    # tilt 90 about (0, 0, -70) takes (5, -30, -60) to (5, 10, -40): 11.18 mm from the axis
    ((0, 0, -70), 50.0, Segment(5.0, -30.0, -60.0, 0.0, b_deg=90.0), 1),
    ((0, 0, -70), 20.0, Segment(5.0, -30.0, -60.0, 0.0, b_deg=90.0), 1),
    # the same tip stamped untilted stays where it is, 30.4 mm from the axis
    ((0, 0, -70), 20.0, Segment(5.0, -30.0, -60.0, None, b_deg=None), 0),
    ((0, 0, -70), 20.0, Segment(5.0, -30.0, -60.0, 0, b_deg=0), 0),
    ((10, 0, 0), 50.0, Segment(10.0, 0.0, -20.0 - 1e-06), 0),   # exactly 1e-06 below: out
    ((10, 0, 0), 50.0, Segment(10.0, 0.0, -20.000002), 1),
    ((10, 0, 0), 50.0, Segment(60.0, 0.0, -30.0), 1),            # exactly the radius: in
    ((10, 0, 0), 50.0, Segment(60.001, 0.0, -1e6), 0),
    ((10, 0, 0), 50.0, Segment(-45.0, 0.0, -30.0), 0),           # centred on the pivot's X, Y
    ((10, 0, 0), 50.0, Segment(10.0, 0.0, -30.0, move=MoveType.RAPID), 1),  # rapids count too
])
def test_intrusion_of_one_move(vt, pivot, radius, seg, counted):
    assert vt.fixture_intrusions([seg], pivot, radius, -20.0) == counted


def test_intrusions_undo_each_move_with_its_own_pose(vt):
    tilted = lambda: Segment(5.0, -30.0, -60.0, 0.0, b_deg=90.0)    # in at radius 20
    flat = lambda: Segment(5.0, -30.0, -60.0, 0.0, b_deg=0.0)       # out at radius 20
    segs = [tilted(), flat(), flat(), tilted(), tilted(), flat(), tilted()]
    assert vt.fixture_intrusions(segs, np.array([0.0, 0.0, -70.0]), 20, -20) == 4
    assert vt.fixture_intrusions(iter(segs), (0, 0, -70), 20, -20) == 4
    assert vt.fixture_intrusions([], (0, 0, -70), 20, -20) == 0


@pytest.mark.parametrize("segs, pivot, error", [
    ([Segment(0.0, 0.0, 0.0, b_deg="steep")], (0, 0, 0), ValueError),
    ([types.SimpleNamespace(b_deg=0.0, c_deg=0.0, x=0.0, y=0.0)], (0, 0, 0), AttributeError),
    ([Segment(0.0, 0.0, 0.0)], (0, 0), ValueError),
])
def test_intrusions_errors_pass_through(vt, segs, pivot, error):
    with pytest.raises(error):
        vt.fixture_intrusions(segs, pivot, 50.0, -20.0)


# ---- finish stock ------------------------------------------------------------------------------

def carrier(occ, cell=1.0, origin=(0.0, 0.0, 0.0)):
    return types.SimpleNamespace(occ=occ, cell=cell, origin=origin)


def gapped():
    """4 x 4 x 4: material at (0, 0, 1) and (0, 0, 3), the voxel between them empty."""
    occ = np.zeros((4, 4, 4), np.uint8)
    occ[0, 0, 1] = occ[0, 0, 3] = 1
    return occ


def test_finish_stock_worked_example(vt):
    out = vt._finish_stock_check([cut(0.5, 0.5, 0.0)], carrier(gapped()), (0.0, 0.0, -70.0), 0.5)
    assert list(out) == KEYS
    assert out == {
        "finish_stock_mean_mm": 3.0, "finish_stock_p95_mm": 3.0, "finish_stock_max_mm": 3.0,
        "finish_stock_expected_mm": 0.5, "finish_stock_over_pct": 100.0,
        "finish_stock_over_samples": 1, "finish_stock_checked_samples": 1,
        "finish_stock_worst_samples": [{"tip_in_part_mm": [0.5, 0.5, 0.0], "tilt_deg": 0.0,
                                        "platter_deg": 0.0, "stock_above_mm": 3.0}],
        "finish_stock_grid_mm": 1.0, "finish_stock_basis": BASIS}
    assert list(out["finish_stock_worst_samples"][0]) == ["tip_in_part_mm", "tilt_deg",
                                                          "platter_deg", "stock_above_mm"]
    for key in KEYS[:5] + ["finish_stock_grid_mm"]:
        assert type(out[key]) is float
    assert type(out["finish_stock_over_samples"]) is int


@pytest.mark.parametrize("expected, over", [(2.0, 0), (1.999, 1), (0.0, 1), (3.0, 0)])
def test_finish_stock_over_test_is_strict(vt, expected, over):
    out = vt._finish_stock_check([cut(0.5, 0.5, 0.0)], carrier(gapped()), (0, 0, 0), expected)
    assert out["finish_stock_over_samples"] == over
    assert out["finish_stock_over_pct"] == 100.0 * over
    assert len(out["finish_stock_worst_samples"]) == over


def _big_endian(o): return o.astype(">i2")
def _strided(o):
    big = np.zeros((8, 4, 12), o.dtype)
    big[::2, :, ::3] = o
    return big[::2, :, ::3]
def _reversed(o): return np.ascontiguousarray(o[:, ::-1, ::-1])[:, ::-1, ::-1]


@pytest.mark.parametrize("layout", [
    pytest.param(lambda o: o.astype(bool), id="bool"),
    pytest.param(_big_endian, id="big-endian int16"),
    pytest.param(lambda o: o.astype(np.float16), id="float16"),
    pytest.param(lambda o: np.where(o > 0, 0.25, -1.0).astype(np.float32), id="float32 negative"),
    pytest.param(lambda o: np.where(o > 0, 7.0, np.nan), id="float64 nan"),
    pytest.param(lambda o: o.astype(np.uint64) * 200, id="uint64"),
    pytest.param(lambda o: np.where(o > 0, 3, -5).astype(np.int8), id="int8 negative"),
    pytest.param(np.asfortranarray, id="fortran"),
    pytest.param(_strided, id="strided view"),
    pytest.param(_reversed, id="negative strides"),
    pytest.param(lambda o: o.tolist(), id="nested list"),
])
def test_finish_stock_reads_any_grid_layout(vt, layout):
    occ = layout(gapped())
    out = vt._finish_stock_check([cut(0.5, 0.5, 0.0)], carrier(occ), (0, 0, 0), 0.5)
    assert out["finish_stock_max_mm"] == 3.0


@pytest.mark.parametrize("tip, depth", [
    ((0.0, 0.0, 0.0), 3.0),            # on the grid's low faces: inside
    ((3.999999, 0.5, 0.0), 3.0),
    ((4.0, 0.5, 0.0), 0.0),            # on the far X face: outside, never enters
    ((-1e-12, 0.5, 0.0), 0.0),
    ((0.5, 0.5, -5.0), 8.0),           # below the grid: enters at step 5, meets material to 8
    ((0.5, 0.5, 3.5), 0.0),            # in the top voxel: its first step leaves the grid
    ((0.5, 0.5, 1e4), 0.0),
])
def test_finish_stock_at_the_grid_faces(vt, tip, depth):
    out = vt._finish_stock_check([cut(*tip)], carrier(np.ones((4, 4, 4), bool)), (0, 0, 0), 0.0)
    assert out["finish_stock_max_mm"] == depth


@pytest.mark.parametrize("segs", [
    [],
    [Segment(0.5, 0.5, 0.0, 0.0, MoveType.RAPID, b_deg=0.0)],
    [Segment(0.5, 0.5, 0.0, 90.0, MoveType.FEED, b_deg=None)],
    [types.SimpleNamespace(move=MoveType.FEED, c_deg=0.0, x=0.0, y=0.0, z=0.0)],  # no b_deg
])
def test_finish_stock_without_a_posed_cutting_move_is_empty(vt, segs):
    assert vt._finish_stock_check(segs, Untouchable(), Untouchable(), 0.5) == {}


def test_finish_stock_groups_by_pose_in_order_of_first_move(vt, monkeypatch):
    asked = []
    real = vt._trunnion.tool_axis_in_part_frame
    monkeypatch.setattr(vt, "_trunnion", types.SimpleNamespace(
        tool_axis_in_part_frame=lambda t, p: asked.append((t, p)) or real(t, p)))
    segs = [cut(0.0, 0.0, 0.0, 35.0, None), Segment(0.0, 0.0, 0.0, 5.0, MoveType.RAPID, b_deg=10.0),
            cut(0.0, 0.0, 0.0, 0.0, 0), cut(0.0, 0.0, 0.0, 35, 0.0),
            cut(0.0, 0.0, 0.0, 35.000000000001, 0.0), cut(0.0, 0.0, 0.0, 0, None),
            cut(0.0, 0.0, 0.0, -0.0, 0.0)]
    out = vt._finish_stock_check(segs, carrier(np.zeros((2, 2, 2))), (0, 0, 0), 0.0)
    assert asked == [(35.0, 0.0), (0.0, 0.0), (35.000000000001, 0.0)]
    assert all(type(a) is float and type(b) is float for a, b in asked)
    assert out["finish_stock_checked_samples"] == 6
    assert out["finish_stock_mean_mm"] == out["finish_stock_max_mm"] == 0.0
    assert out["finish_stock_over_samples"] == 0 and out["finish_stock_worst_samples"] == []


def test_finish_stock_rapids_are_never_sampled(vt):
    segs = [Segment(0.5, 0.5, 0.0, 0.0, MoveType.RAPID, b_deg=0.0), cut(2.5, 2.5, 0.0)]
    out = vt._finish_stock_check(segs, carrier(gapped()), (0, 0, 0), 0.0)
    assert out["finish_stock_checked_samples"] == 1 and out["finish_stock_max_mm"] == 0.0


def test_finish_stock_percentile_is_the_linear_rule(vt):
    occ = np.zeros((2, 1, 4), np.uint8)
    occ[0, 0, 2] = 1                 # the first tip meets material 2 mm up, the second none
    segs = [cut(0.5, 0.5, 0.0), cut(1.5, 0.5, 0.0)]
    out = vt._finish_stock_check(segs, carrier(occ), (0, 0, 0), 5.0)
    assert out["finish_stock_p95_mm"] == float(np.percentile([0.0, 2.0], 95.0))
    assert out["finish_stock_p95_mm"] == pytest.approx(1.9)
    assert out["finish_stock_mean_mm"] == 1.0 and out["finish_stock_max_mm"] == 2.0


def test_finish_stock_worst_samples_across_poses_largest_first(vt):
    # column i holds one voxel at height depth[i]; poses (0, 0) and (0, 360) both look up +Z
    depth = [3, 5, 7, 5, 9]
    occ = np.zeros((5, 1, 12), np.uint8)
    for i, d in enumerate(depth):
        occ[i, 0, d] = 1
    segs = [cut(i + 0.5, 0.5, 0.0, 0.0, 0.0 if i < 3 else 360.0) for i in range(5)]
    out = vt._finish_stock_check(segs, carrier(occ), (0, 0, -70), 0.0)
    worst = out["finish_stock_worst_samples"]
    assert [(w["stock_above_mm"], w["platter_deg"]) for w in worst] == [
        (9.0, 360.0), (7.0, 0.0), (5.0, 0.0), (5.0, 360.0), (3.0, 0.0)]
    np.testing.assert_allclose(worst[0]["tip_in_part_mm"], [4.5, 0.5, 0.0], atol=1e-12)
    assert out["finish_stock_over_samples"] == 5


def test_finish_stock_at_most_five_worst(vt):
    occ = np.zeros((8, 1, 12), np.uint8)
    for i in range(8):
        occ[i, 0, i + 2] = 1
    segs = [cut(i + 0.5, 0.5, 0.0) for i in range(8)]
    out = vt._finish_stock_check(segs, carrier(occ), (0, 0, 0), 0.0)
    assert [w["stock_above_mm"] for w in out["finish_stock_worst_samples"]] == [9, 8, 7, 6, 5]
    assert out["finish_stock_over_samples"] == 8


@pytest.mark.parametrize("layout", [lambda o: o, lambda o: np.asfortranarray(o > 0)],
                         ids=["uint8", "fortran bool"])
def test_finish_stock_matches_a_plain_march_on_tilted_poses(vt, layout):
    rng = np.random.default_rng(7)
    occ = (rng.random((9, 7, 8)) < 0.3).astype(np.uint8)
    cell, origin, pivot = 2.5, (-11.0, -8.0, -30.0), (0.0, 0.0, -50.0)
    poses, segs = [], []
    for tilt, plat in [(0.0, 0.0), (35.0, 90.0), (-60.0, 210.0)]:
        work = rng.uniform((-20, -15, -45), (20, 15, 0), size=(40, 3))  # some start outside
        r = vt._rotation(tilt, plat)
        posed = (work - pivot) @ r.T + pivot       # the moves as the pose cuts them
        poses.append(((tilt, plat), posed))
        segs += [cut(*map(float, p), tilt, plat) for p in posed]
    want = np.concatenate([d for _, d in march_reference(vt, poses, occ, cell, origin, pivot)])
    out = vt._finish_stock_check(segs, carrier(layout(occ), cell, origin), pivot, 1.0)
    assert want.max() > 0
    assert out["finish_stock_checked_samples"] == 120
    assert out["finish_stock_max_mm"] == want.max()
    assert out["finish_stock_mean_mm"] == float(np.mean(want))
    assert out["finish_stock_p95_mm"] == float(np.percentile(want, 95.0))
    assert out["finish_stock_over_samples"] == int((want > 1.0 + cell).sum())


def _posed(vt, rng, pose_tips, low, high, pivot):
    """Random work-frame tips per pose, posed as each pose cuts them: (poses, segments)."""
    poses, segs = [], []
    for (tilt, plat), n in pose_tips:
        work = rng.uniform(low, high, size=(n, 3))
        posed = (work - pivot) @ np.asarray(vt._rotation(tilt, plat)).T + pivot
        poses.append(((tilt, plat), posed))
        segs += [cut(*map(float, p), tilt, plat) for p in posed]
    return poses, segs


@pytest.mark.parametrize("layout", [
    pytest.param(lambda o: _reversed_view(np.where(o > 0, 1.5, -0.0).astype(">f4")),
                 id="big-endian float32, negative strides"),
    pytest.param(lambda o: _strided_any(o.astype(np.float16)), id="strided float16"),
    pytest.param(lambda o: np.asfortranarray(o.astype(np.int64) * 3 - 1), id="fortran int64"),
    pytest.param(lambda o: _reversed_view(o > 0), id="bool, negative strides"),
])
def test_finish_stock_matches_the_numpy_marches_on_many_tips(vt, layout):
    """Every depth figure of the module against the full and the windowed NumPy march: many tips
    in poses steep and slight, some starting outside the grid, one pose above the GIL threshold;
    the count over each depth met gives the whole distribution of depths."""
    rng = np.random.default_rng(11)
    occ = (rng.random((23, 17, 19)) < 0.35).astype(np.uint8)
    cell, origin, pivot = 2.5, (-28.0, -21.0, -47.0), np.array([1.0, -2.0, -60.0])
    poses, segs = _posed(vt, rng, [((0.0, 0.0), 5000), ((35.0, 90.0), 900),
                                   ((-72.5, 213.0), 900), ((10.0, 0.0), 700)],
                         (-32, -25, -52), (32, 25, 5), pivot)
    full = march_reference(vt, poses, occ, cell, origin, pivot)
    windowed = march_windowed(vt, poses, occ, cell, origin, pivot)
    for (_, d_full), (_, d_win) in zip(full, windowed):
        assert np.array_equal(d_full, d_win)
    want = np.concatenate([d for _, d in full])
    grid = carrier(layout(occ), cell, origin)
    out = vt._finish_stock_check(segs, grid, pivot, 1.0)
    assert out["finish_stock_checked_samples"] == len(want) == 7500
    assert out["finish_stock_max_mm"] == want.max() > 10 * cell
    assert out["finish_stock_mean_mm"] == float(np.mean(want))
    assert out["finish_stock_p95_mm"] == float(np.percentile(want, 95.0))
    worst = sorted((float(v) for _, d in full for v in np.sort(d)[-5:] if v > 1.0 + cell),
                   reverse=True)[:5]
    assert [w["stock_above_mm"] for w in out["finish_stock_worst_samples"]] == worst
    for depth in np.unique(want):
        over = vt._finish_stock_check(segs, grid, pivot, float(depth) - cell)
        assert over["finish_stock_over_samples"] == int((want > depth).sum()), depth


def _reversed_view(o):
    """o's values through a view whose three strides are negative."""
    return np.ascontiguousarray(o[::-1, ::-1, ::-1])[::-1, ::-1, ::-1]


def _strided_any(o):
    big = np.zeros((o.shape[0] * 2, o.shape[1], o.shape[2] * 3), o.dtype)
    big[::2, :, ::3] = o[::-1]
    return big[::2, :, ::3][::-1]


def _steps(vt, poses, occ, cell, origin, pivot):
    """K of each pose, as the check defines it."""
    return [k for _, _, k in work_frame_poses(vt, poses, occ, cell, origin, pivot)]


def test_finish_stock_polls_k_times_per_pose_after_its_axis(vt, monkeypatch):
    rng = np.random.default_rng(5)
    pivot, origin = np.array([0.0, 0.0, -40.0]), np.array([-10.0, -10.0, -20.0])
    occ = np.ones((20, 20, 20), np.uint8)
    poses, segs = _posed(vt, rng, [((0.0, 0.0), 50), ((30.0, 45.0), 4500), ((-20.0, 0.0), 3)],
                         (-12, -12, -25), (12, 12, 2), pivot)
    want = []
    for k in _steps(vt, poses, occ, 1.0, origin, pivot):
        want += ["axis"] + ["poll"] * k
    events = []
    real = vt._trunnion.tool_axis_in_part_frame
    monkeypatch.setattr(vt, "_trunnion", types.SimpleNamespace(
        tool_axis_in_part_frame=lambda t, p: events.append("axis") or real(t, p)))
    monkeypatch.setattr(vt, "check_cancel", lambda: events.append("poll"))
    vt._finish_stock_check(segs, carrier(occ, 1.0, origin), pivot, 0.0)
    assert events == want


@pytest.mark.parametrize("n", [3, 6000])   # the GIL held, and released between the polls
def test_finish_stock_polls_first_before_any_lookup_then_evenly(vt, monkeypatch, n):
    """A grid all material that the j-th poll empties: the tips looked up before it meet
    material, the others none. The first poll comes before any lookup; the one halfway through
    the polls comes about halfway through the tips, all of the same length of window here."""
    xs = np.linspace(0.1, 9.9, n)
    segs = [cut(float(x), 5.0, -3.0) for x in xs]            # every column the same length
    for j in [1, None]:
        occ = np.ones((10, 10, 10), np.uint8)
        k = _steps(vt, [((0.0, 0.0), [(x, 5.0, -3.0) for x in xs])], occ, 1.0, (0, 0, 0),
                   (0, 0, 0))[0]
        j = j or k // 2 + 1
        solid = n * (j - 1) / k
        calls = []

        def check_cancel():
            calls.append(1)
            if len(calls) == j:
                occ[...] = 0

        monkeypatch.setattr(vt, "check_cancel", check_cancel)
        out = vt._finish_stock_check(segs, carrier(occ), (0, 0, 0), 0.0)
        assert len(calls) == k
        assert abs(out["finish_stock_over_samples"] - solid) <= max(1, n / k), j


def test_finish_stock_polls_cancel_once_per_step(vt, monkeypatch):
    calls = []
    monkeypatch.setattr(vt, "check_cancel", lambda: calls.append(1))
    vt._finish_stock_check([cut(0.5, 0.5, 0.0)], carrier(gapped()), (0, 0, 0), 0.5)
    assert len(calls) == 8    # reach 6.928 + 0.707: K = 8 steps


def test_finish_stock_cancelled_mid_march(vt, monkeypatch):
    calls = []

    def check_cancel():
        calls.append(1)
        if len(calls) == 3:
            raise _cancel.ToolpathCancelled("cancelled by the user")

    monkeypatch.setattr(vt, "check_cancel", check_cancel)
    tips = [cut(x + 0.5, y + 0.5, 0.0) for x in range(4) for y in range(4)] * 400  # GIL released
    with pytest.raises(_cancel.ToolpathCancelled):
        vt._finish_stock_check(tips, carrier(gapped()), (0, 0, 0), 0.5)
    assert len(calls) == 3


@pytest.mark.parametrize("model, segs, error, text", [
    (carrier(np.zeros((4, 4))), None, ValueError,
     "the stock model's occupancy grid must be three-dimensional, got shape (4, 4)"),
    (carrier(gapped(), cell=0.0), None, ValueError,
     "the stock model's cell must be a positive number of mm, got 0.0"),
    (carrier(gapped(), cell=-1), None, ValueError,
     "the stock model's cell must be a positive number of mm, got -1.0"),
    (carrier(gapped(), cell=math.nan), None, ValueError,
     "the stock model's cell must be a positive number of mm, got nan"),
    (carrier(np.zeros((2, 2, 2), object)), None, TypeError,
     "the stock model's occupancy grid must hold booleans or numbers, got dtype object"),
    (carrier(gapped()), [cut(math.inf, 0.5, 0.0, 10.0)], ValueError,
     "cannot measure the finish stock of the pose (tilt 10.0, platter 0.0): its tips, undone "
     "into the work frame, its tool axis or the stock model's origin are not finite"),
    (carrier(gapped(), origin=(0.0, math.nan, 0.0)), None, ValueError,
     "cannot measure the finish stock of the pose (tilt 0.0, platter 0.0): its tips, undone "
     "into the work frame, its tool axis or the stock model's origin are not finite"),
    (types.SimpleNamespace(cell=1.0, origin=(0, 0, 0)), None, AttributeError, None),
    (carrier(gapped()), [cut(0.0, 0.0, 0.0, "steep")], ValueError, None),
])
def test_finish_stock_refusals_and_errors(vt, model, segs, error, text):
    with pytest.raises(error) as err:
        vt._finish_stock_check(segs or [cut(0.5, 0.5, 0.0)], model, (0, 0, 0), 0.5)
    if text is not None:
        assert str(err.value) == text
