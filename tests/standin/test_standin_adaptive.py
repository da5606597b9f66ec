import math

import numpy as np
import pytest
import trimesh

from quenvel.config.tool import Tool
from quenvel.sim.voxel import VoxelSim
from quenvel.stock import carried
from quenvel.strategy import _cancel, adaptive
from quenvel.strategy.adaptive import adaptive_clear
from quenvel.toolpath.types import MoveType

F, R = MoveType.FEED, MoveType.RAPID
BOUNDS = (-20.0, -15.0, 20.0, 15.0)
TOP = 0.0


def block(size, centre):
    m = trimesh.creation.box(size)
    m.apply_translation(centre)
    return m


@pytest.fixture(scope="module")
def boss():
    # a boss on a plate: the plate's top at -12, the boss up to -3
    return trimesh.util.concatenate([block([40, 30, 6], [0, 0, -15]), block([12, 8, 9], [3, -2, -7.5])])


def tool_points(tool, tip, flutes=8.0):
    """Points on the cutter's skin standing at ``tip``, axis +Z."""
    r = tool.radius
    ang = np.linspace(0, 2 * np.pi, 32, endpoint=False)
    ring = np.column_stack((np.cos(ang), np.sin(ang), np.zeros_like(ang)))
    pts = []
    if tool.kind == "ball":
        for phi in np.linspace(0, np.pi / 2, 8):
            pts.append(tip + [0, 0, r] + ring * r * np.sin(phi) - [0, 0, r * np.cos(phi)])
        base = r
    else:
        for rr in np.linspace(0, r, 6):
            pts.append(tip + ring * rr)
        base = 0.0
    for h in np.linspace(base, flutes, 12):
        pts.append(tip + ring * r + [0, 0, h])
    return np.vstack(pts)


def closest_approach(boxes, segments, tool, step=0.5, to_part=None):
    """Least distance from the cutter to a part made of boxes (lo, hi), over every cutting
    move sampled ``step`` apart; negative when the cutter is inside the part."""
    tips = []
    prev = None
    for s in segments:
        p = np.array([s.x, s.y, s.z])
        if s.move == F and prev is not None:
            n = max(1, int(math.ceil(np.linalg.norm(p - prev) / step)))
            tips.extend(prev + (p - prev) * t for t in np.linspace(0, 1, n + 1))
        prev = p
    pts = np.vstack([tool_points(tool, t) for t in tips])
    if to_part is not None:
        pts = to_part(pts)
    best = np.inf
    for lo, hi in boxes:
        lo, hi = np.asarray(lo, float), np.asarray(hi, float)
        gap = np.maximum(np.maximum(lo - pts, pts - hi), 0.0)
        dist = np.linalg.norm(gap, axis=1)
        inside = np.all((pts > lo) & (pts < hi), axis=1)
        best = min(best, float(np.min(np.where(inside, -1.0, dist))))
    return best


BOSS = [((-20, -15, -18), (20, 15, -12)), ((-3, -6, -12), (9, 2, -3))]


class BoxCutter:
    """An exact drop cutter for a part made of boxes: the tool rests on a box's top face or
    its edges, whichever is highest."""

    def __init__(self, boxes):
        self.boxes = boxes

    def drop_grid(self, mesh, tool, xs, ys):
        X, Y = np.meshgrid(np.asarray(xs, float), np.asarray(ys, float))
        tips = np.full(X.shape, np.nan)
        r = tool.radius
        for lo, hi in self.boxes:
            d = np.hypot(np.maximum(np.maximum(lo[0] - X, X - hi[0]), 0), np.maximum(np.maximum(lo[1] - Y, Y - hi[1]), 0))
            z = hi[2] - r + np.sqrt(np.clip(r * r - d * d, 0, None)) if tool.kind == "ball" else np.full(X.shape, float(hi[2]))
            tips = np.fmax(tips, np.where(d <= r, z, np.nan))
        return tips


@pytest.fixture
def exact_cutter(monkeypatch):
    monkeypatch.setattr(adaptive, "RaycastDropCutter", lambda: BoxCutter(BOSS))


def levels_of(segments):
    return sorted({round(s.z, 9) for a, s in zip(segments, segments[1:]) if s.move == F and a.move == F and a.z == s.z}, reverse=True)


@pytest.mark.parametrize("kind", ["flat", "ball"])
def test_layers_allowance_and_each_levels_entry_hop(boss, kind, exact_cutter):
    tool = Tool("T6", 6.0, kind=kind)
    tp = adaptive_clear(boss, tool, stepdown=2.5, stock_to_leave=0.5, safe_z=None, max_engagement_deg=90.0,
                        stock_bounds_xy=BOUNDS, stock_top=TOP)
    segs = tp.segments
    levels = levels_of(segs)
    # from the stock top down to the plate, no layer deeper than the depth of cut, and a
    # layer on each flat floor, the allowance above it
    assert levels[0] >= TOP - 2.5 and levels[-1] == pytest.approx(-12.0 + 0.5)
    assert -3.0 + 0.5 in levels
    assert np.all(-np.diff([TOP] + levels) <= 2.5 + 1e-9)
    assert closest_approach(BOSS, segs, tool) >= 0.5 - 0.02

    # one verified rapid per level: the one right above the level's first cut
    verified = [i for i, s in enumerate(segs) if s.clearance_verified]
    firsts = []
    seen = set()
    for i, s in enumerate(segs):
        if s.move == F and round(s.z, 9) not in seen and i + 1 < len(segs) and segs[i + 1].move == F:
            seen.add(round(s.z, 9))
            firsts.append(i)
    assert len(verified) == len(levels)
    for v in verified:
        hop, cut = segs[v], segs[v + 1]
        assert hop.move == R and cut.move == F and (hop.x, hop.y) == (cut.x, cut.y) and hop.z > cut.z

    # with no safe Z the rapids traverse 5 mm over the stock; every other rapid is a descent
    clear = max(s.z for s in segs)
    assert clear == pytest.approx(TOP + 5.0)
    for a, b in zip(segs, segs[1:]):
        if b.move == R and b.z < clear:
            assert (a.x, a.y) == (b.x, b.y) and a.z == clear


@pytest.mark.parametrize("engagement, pct, stepover", [
    (90.0, None, 3.0), (60.0, None, 1.5), (180.0, None, 5.7), (90.0, 25.0, 1.5)])
def test_rows_step_over_by_the_engagement_or_the_percentage(engagement, pct, stepover):
    plate = block([40, 30, 2], [0, 0, -19])
    tp = adaptive_clear(plate, Tool("F6", 6.0, kind="flat"), stepdown=5.0, stock_to_leave=0.0, safe_z=10.0,
                        max_engagement_deg=engagement, stepover_pct=pct, stock_bounds_xy=BOUNDS, stock_top=TOP)
    first = max(levels_of(tp.segments))
    rows = sorted({round(s.y, 9) for s in tp.segments if s.move == F and s.z == first})
    gaps = np.diff(rows)
    assert gaps.max() == pytest.approx(stepover)
    assert rows[0] <= BOUNDS[1] - 3.0 + stepover + 1e-9 and rows[-1] >= BOUNDS[3] - 3.0 + 1e-9
    assert max(s.z for s in tp.segments) == 10.0


def test_a_slot_narrower_than_the_tool_is_reported_and_found_again():
    # two blocks with a 3 mm gap: a 6 mm tool cannot enter it
    part = trimesh.util.concatenate([block([18.5, 30, 10], [-10.75, 0, -10]), block([18.5, 30, 10], [10.75, 0, -10])])
    tool = Tool("F6", 6.0, kind="flat")
    rows, cov = [], []
    adaptive_clear(part, tool, stepdown=3.0, stock_to_leave=0.2, safe_z=10.0, max_engagement_deg=90.0,
                   stock_bounds_xy=BOUNDS, stock_top=TOP, residual_report=rows, coverage_report=cov)
    assert rows and len(cov) >= 1
    slot = [r for r in rows if r["level"] < -5.0]
    assert slot and all(r["area_mm2"] > 20.0 for r in slot)
    for r in slot:
        xy = np.asarray(r["cells"]) * r["grid"][2] + r["grid"][:2]
        assert np.all(np.abs(xy[:, 0]) < 1.5 + 0.2 + 0.5)

    blank = {"kind": "box", "x_lo": -20.0, "x_hi": 20.0, "y_lo": -15.0, "y_hi": 15.0, "z_lo": -15.0, "z_hi": 0.0}
    model = VoxelSim.for_blank(blank, tool, target_cell=0.5)
    owed = carried.owed_from_regions(model, np.eye(3), np.zeros(3), slot)
    c = model.origin + (np.argwhere(owed) + 0.5) * model.cell
    assert owed.any() and np.all(np.abs(c[:, 0]) < 2.5) and c[:, 2].max() <= TOP and c[:, 2].min() >= -15.0 - 1e-9
    assert owed.shape == model.occ.shape


def test_a_stock_map_confines_the_cut_to_its_columns():
    plate = block([40, 30, 2], [0, 0, -19])
    x = np.arange(-20.0, 20.01, 0.4)
    y = np.arange(-15.0, 15.01, 0.4)
    X, Y = np.meshgrid(x, y)
    cut = (abs(X - 8) <= 4) & (abs(Y) <= 3)
    z = np.where(cut, -6.0, -20.0)
    top = np.where(abs(X) <= 20, -6.0, -np.inf)
    m = carried.StockMap(x, y, z, -20.0, cut, top, 0.4)
    tool = Tool("F6", 6.0, kind="flat")
    tp = adaptive_clear(plate, tool, stepdown=3.0, stock_to_leave=0.0, safe_z=10.0, stock_map=m,
                        stock_bounds_xy=BOUNDS, stock_top=-6.0)
    feeds = np.array([(s.x, s.y, s.z) for s in tp.segments if s.move == F])
    assert len(feeds)
    # the tool goes where its footprint meets the owed block or what stands within a diameter
    # of it; the rest of the stock is left alone
    reach = 2 * 3.0 + 3.0 + 0.5
    assert np.all(np.abs(feeds[:, 0] - 8) <= 4 + reach) and np.all(np.abs(feeds[:, 1]) <= 3 + reach)
    assert feeds[:, 0].min() > -20 + 3.0
    # descents stop above all material, not just the owed block
    for a, b in zip(tp.segments, tp.segments[1:]):
        if a.move == R and b.move == F and a.z < 10.0:
            assert a.z > -6.0


def test_progress_label_and_cancellation(boss, monkeypatch):
    calls = []
    monkeypatch.setattr(adaptive, "report_progress", lambda *a: calls.append(a))
    tool = Tool("F6", 6.0, kind="flat")
    adaptive_clear(boss, tool, stepdown=6.0, stock_to_leave=0.5, progress_label="pose 1/5",
                   stock_bounds_xy=BOUNDS, stock_top=TOP)
    assert calls and all(c[0] == "pose 1/5" and c[2] == len(calls) for c in calls)
    assert [c[1] for c in calls] == list(range(len(calls)))
    _cancel.request_cancel()
    try:
        with pytest.raises(_cancel.ToolpathCancelled):
            adaptive_clear(boss, tool, stepdown=6.0, stock_bounds_xy=BOUNDS, stock_top=TOP)
    finally:
        _cancel.clear_cancel()


def test_optional_keywords_and_nothing_to_cut(boss, exact_cutter):
    tool = Tool("F6", 6.0, kind="flat")
    # only the part: layers from its own top, within its own extent
    tp = adaptive_clear(boss, tool, stepdown=3.0)
    assert tp.segments and closest_approach(BOSS, tp.segments, tool) >= 0.5 - 0.02
    # a blank size centred on the part
    wide = adaptive_clear(boss, tool, stepdown=3.0, stock_xy=(50.0, 40.0))
    assert max(s.x for s in wide.segments) > max(s.x for s in tp.segments)
    # stock top below the part: nothing above it to clear
    assert adaptive_clear(boss, tool, stepdown=3.0, stock_top=-30.0).segments == []


def test_columns_that_meet_nothing_are_open_stock():
    # a small part far inside a big blank: most columns meet no surface at all
    speck = block([1, 1, 1], [0, 0, -0.5])
    far = adaptive_clear(speck, Tool("F6", 6.0, kind="flat"), stepdown=1.0,
                         stock_bounds_xy=(-60, -60, 60, 60), stock_top=0.0)
    assert far.segments


@pytest.mark.parametrize("kw, text", [
    ({"stepdown": 0.0}, "depth of cut"), ({"stock_to_leave": -0.1}, "stock to leave"),
    ({"max_engagement_deg": 0.0}, "engagement"), ({"stepover_pct": 0.0}, "stepover")])
def test_settings_that_cannot_cut_are_refused(boss, kw, text):
    with pytest.raises(ValueError, match=text):
        adaptive_clear(boss, Tool("F6", 6.0, kind="flat"), **{"stepdown": 3.0, **kw})
