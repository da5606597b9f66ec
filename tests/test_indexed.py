"""3+2 indexed finishing, called as the host calls it."""
import inspect
import math
import os
import sys
import types

import numpy as np
import pytest
import trimesh

from quenvel.config.tool import Tool
from quenvel.strategy import _cancel
from quenvel.toolpath.types import MoveType, Segment

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "demo"))
from demo_part import demo_part  # noqa: E402

TILT_MSG = ("tilt of %s deg exceeds the %.1f deg limit for this fixture. The cradle sweeps below "
            "the pivot, so raise tilt_limit_deg only after measuring what the machine really "
            "clears.")

REPORT_KEYS = ["orientations", "pivot", "faces_total", "faces_never_reached",
               "faces_never_reached_pct", "dropped_max_depth", "dropped_into_part",
               "dropped_spindle", "dropped_into_fixture", "max_z_depth", "max_depth_into_part",
               "deepest_into_part", "spindle_modelled", "fixture_intrusions"]
COVERAGE_KEYS = ["coverage_basis", "unassigned_area_mm2", "held_underside_area_mm2",
                 "outside_approach_family_area_mm2", "unsampled_or_occluded_area_mm2",
                 "faces_unassigned"]


@pytest.fixture
def part():
    """A 20 x 16 x 10 mm block standing on Z 0."""
    m = trimesh.creation.box((20.0, 16.0, 10.0))
    m.apply_translation((0.0, 0.0, 5.0))
    return m


@pytest.fixture
def tool():
    return Tool("T1", 4.0, flute_length=15.0, kind="ball")


class FakeEngines:
    """Stands in for the host's 3-axis module and records how it is called.

    The height map is flat at the posed part's top; the raster emits one cutting move per
    column that still has a height, in row order.
    """

    def __init__(self, z=None):
        self.calls = []
        self.z = z           # a height for every column, or a list of one per pose
        self.move = MoveType.FEED
        self.segment = Segment
        self.last = {}

    def _z(self, top):
        z = self.z.pop(0) if isinstance(self.z, list) else self.z
        return top if z is None else z

    def build_xy_heightmap(self, mesh, tool, **kw):
        self.calls.append(("build_xy_heightmap", list(kw)))
        self.last["build"] = kw
        (x0, y0, _), (x1, y1, z1) = mesh.bounds
        xs = np.linspace(x0, x1, kw["nx"])
        ys = np.linspace(y0, y1, kw["ny"])
        z = np.full((len(ys), len(xs)), self._z(z1))
        return types.SimpleNamespace(x=xs, y=ys, z=z)

    def HeightMap(self, **kw):
        self.calls.append(("HeightMap", list(kw)))
        self.last["hmap"] = types.SimpleNamespace(**kw)
        return self.last["hmap"]

    def finish_raster(self, mesh, tool, **kw):
        self.calls.append(("finish_raster", list(kw)))
        self.last["raster"] = kw
        h = kw["hmap"]
        segs = []
        for j, y in enumerate(h.y):
            for i, x in enumerate(h.x):
                if np.isfinite(h.z[j, i]):
                    segs.append(self.segment(float(x), float(y), float(h.z[j, i]), None, self.move))
        return types.SimpleNamespace(segments=segs)

    def names(self):
        return [c[0] for c in self.calls]


@pytest.fixture
def engines(vt, monkeypatch):
    fake = FakeEngines()
    monkeypatch.setattr(vt, "_ta", fake)
    return fake


def o(vt, *pairs):
    return [vt.Orientation(t, p) for t, p in pairs]


# ---- checks and their order -------------------------------------------------------------------

def parameters(fn):
    """(name, kind, default, type of the default) of every parameter, in order."""
    return [(p.name, p.kind, p.default, type(p.default))
            for p in inspect.signature(fn).parameters.values()]


def test_signature_and_keyword_only_parameters(vt, part, tool):
    P = inspect.Parameter
    pk, kw, empty = P.POSITIONAL_OR_KEYWORD, P.KEYWORD_ONLY, P.empty
    got = parameters(vt.trunnion_indexed)
    want = [("mesh", pk, empty), ("tool", pk, empty), ("orientations", pk, None),
            ("pivot", kw, None), ("face_to_pivot", kw, vt.DEFAULT_FACE_TO_PIVOT),
            ("stock", kw, None), ("part_offset", kw, (0.0, 0.0, 0.0)),
            ("scallop_height", kw, 0.02), ("stepover_pct", kw, None), ("nx", kw, 200),
            ("safe_z", kw, None), ("tilt_limit_deg", kw, vt.DEFAULT_TILT_LIMIT_DEG),
            ("fixture_radius", kw, None), ("kernel", kw, None), ("carried_stock", kw, None),
            ("expected_allowance", kw, 0.5), ("whole_part", kw, False), ("max_z_depth", kw, 0.0),
            ("max_depth_into_part", kw, 0.0), ("spindle", kw, None), ("spindle_margin", kw, 0.5)]
    assert got == [w + (type(w[2]),) for w in want]
    # everything after the orientations is keyword-only
    with pytest.raises(TypeError, match=r"takes from 2 to 3 positional arguments but 4 were given"):
        vt.trunnion_indexed(part, tool, None, None)


def test_tool_is_validated_first(vt, part):
    bad = Tool("T0", 0.0)
    with pytest.raises(ValueError, match="diameter must be above zero"):
        vt.trunnion_indexed(part, bad, [], stock={"z": 1.0})


@pytest.mark.parametrize("orients, limit, stock, message", [
    # an empty list is refused before anything else is looked at
    ([], 90.0, {"z": 1.0}, "no orientations given"),
    # tilts over the limit, in list order, signs kept, before the part-fits refusal
    ([(95, 0), (10, 0), (-100, 90)], 90.0, {"z": 1.0}, TILT_MSG % ("95.0, -100.0", 90.0)),
    ([(90 + 1e-8, 0)], 90.0, None, TILT_MSG % ("90.0", 90.0)),
    ([(30, 0)], 90.0, {"z": 9.0},
     "the part is taller than the blank: part 10.00 mm + Z offset 0.00 mm needs more than the "
     "9.00 mm of stock above the faceplate (short by 1.00 mm). Raise the stock height or lower "
     "the part Z offset."),
])
def test_refusals_in_order(vt, part, tool, engines, orients, limit, stock, message):
    with pytest.raises(ValueError) as err:
        vt.trunnion_indexed(part, tool, o(vt, *orients), stock=stock, tilt_limit_deg=limit)
    assert str(err.value) == message
    assert engines.calls == []


@pytest.mark.parametrize("tilt", [90.0, -90.0, 90.0 + 1e-10])
def test_tilt_at_the_limit_passes(vt, part, tool, engines, tilt):
    tp = vt.trunnion_indexed(part, tool, o(vt, (tilt, 0.0)), tilt_limit_deg=90.0)
    assert tp.trunnion_report["orientations"][0]["orientation"] == (tilt, 0.0)


def test_default_orientations_when_none(vt, part, tool, engines):
    tp = vt.trunnion_indexed(part, tool)
    rows = tp.trunnion_report["orientations"]
    assert [r["orientation"] for r in rows] == [o.as_tuple() for o in vt.default_orientations()]


def test_default_tilt_limit_is_the_fixture_default(vt, part, tool, engines):
    over = vt.DEFAULT_TILT_LIMIT_DEG + 1.0
    with pytest.raises(ValueError, match="deg exceeds the"):
        vt.trunnion_indexed(part, tool, o(vt, (over, 0.0)))


# ---- the host call protocol ---------------------------------------------------------------------

def test_host_calls_and_keywords(vt, part, tool, engines, monkeypatch):
    progress, cancels = [], []
    monkeypatch.setattr(vt, "report_progress", lambda *a: progress.append(a))
    monkeypatch.setattr(vt, "check_cancel", lambda *a: cancels.append(a))
    kernel = object()
    vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0), (35.0, 90.0)), kernel=kernel)
    assert engines.names() == ["build_xy_heightmap", "HeightMap", "finish_raster"] * 2
    assert engines.calls[0][1] == ["nx", "ny", "kernel"]
    assert engines.calls[1][1] == ["x", "y", "z"]
    assert engines.calls[2][1] == ["scallop_height", "nx", "safe_z", "hmap", "kernel",
                                   "stepover_pct"]
    assert progress == [
        ("3+2 finishing", 0, 2, "orientation 1/2  (tilt 0, platter 0)"),
        ("3+2 finishing", 1, 2, "orientation 2/2  (tilt 35, platter 90)"),
    ]
    assert cancels == [(), ()]
    build, raster = engines.last["build"], engines.last["raster"]
    assert build["kernel"] is kernel and raster["kernel"] is kernel
    assert build["nx"] == raster["nx"] == 200 and type(build["ny"]) is int
    assert raster["hmap"] is engines.last["hmap"] and raster["safe_z"] is None
    assert raster["scallop_height"] == 0.02 and raster["stepover_pct"] is None


def test_orientation_list_is_copied(vt, part, tool, engines, monkeypatch):
    given = o(vt, (0.0, 0.0), (35.0, 0.0))
    seen = []
    real = vt.assign_faces
    monkeypatch.setattr(vt, "assign_faces", lambda m, lst: seen.append(lst) or real(m, lst))
    # a host that empties its own list while the job runs changes nothing for the job
    monkeypatch.setattr(vt, "report_progress", lambda *a: given.clear())
    tp = vt.trunnion_indexed(part, tool, given)
    assert seen[0] is not given and len(tp.trunnion_report["orientations"]) == 2


def test_moves_are_stamped_platter_first(vt, part, tool, engines, monkeypatch):
    log = []

    class Recorded(Segment):
        __slots__ = ()

        def __setattr__(self, name, value):
            if name in ("b_deg", "c_deg"):
                log.append(name)
            super().__setattr__(name, value)

    engines.segment = Recorded
    raster = engines.finish_raster

    def finish_raster(*a, **kw):
        out = raster(*a, **kw)
        log.clear()  # what the moves' own construction set: only the stamping counts from here
        return out

    monkeypatch.setattr(engines, "finish_raster", finish_raster)
    tp = vt.trunnion_indexed(part, tool, o(vt, (10.0, 45.0)), nx=3)
    assert len(tp.segments) > 0
    assert log == ["c_deg", "b_deg"] * len(tp.segments)


def test_row_count_follows_the_stepover(vt, part, tool, monkeypatch):
    seen = {}

    class Rec(FakeEngines):
        def build_xy_heightmap(self, mesh, tool, **kw):
            seen.setdefault("ny", []).append(kw["ny"])
            return super().build_xy_heightmap(mesh, tool, **kw)

    monkeypatch.setattr(vt, "_ta", Rec())
    monkeypatch.setattr(vt, "resolve_stepover", lambda *a: 3.0)
    vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)))
    assert seen["ny"] == [math.ceil(16.0 / 3.0) + 1]
    monkeypatch.setattr(vt, "resolve_stepover", lambda *a: 100.0)
    vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)))
    assert seen["ny"][-1] == 2


def test_row_count_is_exact_for_a_tiny_stepover(vt, part, tool, monkeypatch):
    asked = []

    class Refusing(FakeEngines):
        def build_xy_heightmap(self, mesh, tool, **kw):
            asked.append(kw["ny"])
            raise MemoryError("too many rows")

    monkeypatch.setattr(vt, "_ta", Refusing())
    monkeypatch.setattr(vt, "resolve_stepover", lambda *a: 1e-20)
    with pytest.raises(MemoryError):
        vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)))
    assert asked == [math.ceil(16.0 / 1e-20) + 1]


def test_a_pose_changed_during_the_job_is_read_afresh(vt, part, tool, engines, monkeypatch):
    orients = o(vt, (0.0, 0.0))
    poses = []
    real = vt._transform
    monkeypatch.setattr(vt, "report_progress", lambda *a: setattr(orients[0], "tilt_deg", 20.0))
    monkeypatch.setattr(vt, "_transform", lambda t, p, piv: poses.append((t, p)) or real(t, p, piv))
    tp = vt.trunnion_indexed(part, tool, orients, nx=3)
    assert poses == [(20.0, 0.0)]
    assert {s.b_deg for s in tp.segments} == {20.0}


def test_column_face_rays_start_ten_above_the_posed_top(vt, part, tool, engines, monkeypatch):
    got = []
    real = vt._column_faces
    monkeypatch.setattr(vt, "_column_faces",
                        lambda r, xs, ys, z: got.append(z) or real(r, xs, ys, z))
    stock = {"z": 12.0}
    orients = o(vt, (0.0, 0.0), (35.0, 90.0))
    vt.trunnion_indexed(part, tool, orients, nx=5, stock=stock)
    seated, pivot, _ = vt.seat_part(part, stock, vt.DEFAULT_FACE_TO_PIVOT, (0.0, 0.0, 0.0))
    assert len(got) == 2
    for z, ori in zip(got, orients):
        posed = seated.copy()
        posed.apply_transform(vt._transform(ori.tilt_deg, ori.platter_deg, pivot))
        assert z == float(posed.bounds[1][2]) + 10.0 and type(z) is float


def test_zero_stepover_is_refused(vt, part, tool, engines, monkeypatch):
    monkeypatch.setattr(vt, "resolve_stepover", lambda *a: 0.0)
    with pytest.raises(ValueError, match="stepover must be a positive length"):
        vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)))


def test_given_pivot_replaces_the_seated_one(vt, part, tool, engines, monkeypatch):
    pivots = []
    real = vt._transform
    monkeypatch.setattr(vt, "_transform", lambda t, p, piv: pivots.append(piv) or real(t, p, piv))
    tp = vt.trunnion_indexed(part, tool, o(vt, (35.0, 0.0)), pivot=(1, 2, -60))
    assert [list(p) for p in pivots] == [[1.0, 2.0, -60.0]]
    assert tp.trunnion_report["pivot"] == [1.0, 2.0, -60.0]
    assert all(type(c) is float for c in tp.trunnion_report["pivot"])


# ---- owner mode and whole-part mode ------------------------------------------------------------

def test_owner_mode_cuts_only_owned_columns(vt, part, tool, engines):
    # seen from the top only the top face is under the columns; it belongs to the top-down pose
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0), (0.0, 90.0)), nx=11)
    rows = tp.trunnion_report["orientations"]
    assert rows[0]["columns"] > 0 and rows[0]["segments"] == rows[0]["columns"]
    assert rows[1] == {"orientation": (0.0, 90.0), "columns": 0, "segments": 0}
    assert engines.names().count("finish_raster") == 1  # the empty pose costs no raster


def test_whole_part_mode_keeps_facing_columns_and_runs_the_faceplate_filter(
        vt, part, tool, engines, monkeypatch):
    calls = {"assign": 0, "fixture": 0}
    real_fixture = vt._drop_into_fixture
    monkeypatch.setattr(vt, "assign_faces", lambda *a: calls.__setitem__("assign", 1))

    def fixture(*a):
        calls["fixture"] += 1
        return real_fixture(*a)

    monkeypatch.setattr(vt, "_drop_into_fixture", fixture)
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0), (0.0, 90.0)), nx=11,
                             whole_part=True, fixture_radius=100.0)
    rows = tp.trunnion_report["orientations"]
    # the top face faces both poses: both keep columns, where owner mode gives them to one
    assert rows[0]["columns"] > 0 and rows[1]["columns"] > 0
    assert calls == {"assign": 0, "fixture": 2}
    assert list(tp.trunnion_report) == REPORT_KEYS + COVERAGE_KEYS


def test_owner_mode_never_runs_the_faceplate_filter(vt, part, tool, engines, monkeypatch):
    monkeypatch.setattr(vt, "_drop_into_fixture", lambda *a: pytest.fail("faceplate filter ran"))
    # every move sits below the faceplate plane: counted, never dropped, in owner mode
    engines.z = -40.0
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)), nx=5, fixture_radius=100.0)
    rep = tp.trunnion_report
    assert rep["dropped_into_fixture"] == 0
    assert rep["fixture_intrusions"] == len(tp.segments) > 0
    assert list(rep) == REPORT_KEYS


def test_filters_run_in_order_and_moves_are_stamped(vt, part, tool, engines, monkeypatch):
    order = []
    for name in ("_drop_below_z", "_pose_envelope", "_drop_too_deep", "_deepest_kept",
                 "_drop_spindle_collisions", "_drop_into_fixture"):
        real = getattr(vt, name)
        monkeypatch.setattr(vt, name, (lambda n, f: lambda *a: order.append(n) or f(*a))(name, real))
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0), (20.0, 180.0)), nx=5, whole_part=True)
    assert order == ["_drop_below_z", "_pose_envelope", "_drop_too_deep", "_deepest_kept",
                     "_drop_spindle_collisions", "_drop_into_fixture"] * 2
    first = tp.trunnion_report["orientations"][0]["segments"]
    assert {(s.b_deg, s.c_deg) for s in tp.segments[:first]} == {(0.0, 0.0)}
    assert {(s.b_deg, s.c_deg) for s in tp.segments[first:]} == {(20.0, 180.0)}


def test_the_spindle_filter_gets_the_seated_unrotated_part(vt, part, tool, engines, monkeypatch):
    got = []
    real = vt._drop_spindle_collisions
    monkeypatch.setattr(vt, "_drop_spindle_collisions",
                        lambda segs, ori, piv, mesh, *rest: got.append(mesh)
                        or real(segs, ori, piv, mesh, *rest))
    stock, offset = {"z": 12.0}, (1.0, 0.0, 0.5)
    vt.trunnion_indexed(part, tool, o(vt, (35.0, 0.0), (35.0, 180.0)), nx=5, whole_part=True,
                        stock=stock, part_offset=offset)
    seated, _, _ = vt.seat_part(part, stock, vt.DEFAULT_FACE_TO_PIVOT, offset)
    assert len(got) == 2
    for mesh in got:
        assert mesh is not part and np.array_equal(mesh.vertices, seated.vertices)


def test_faceplate_drops_reach_the_report_with_the_faceplate_plane(vt, part, tool, engines,
                                                                   monkeypatch):
    got = []
    real = vt._drop_into_fixture

    def fixture(*a):
        kept, dropped = real(*a)
        got.append((a[4], dropped))
        return kept, dropped

    monkeypatch.setattr(vt, "_drop_into_fixture", fixture)
    engines.z = [-40.0, None]  # the first pose dips below the faceplate, the second does not
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0), (0.0, 90.0)), nx=5, whole_part=True,
                             fixture_radius=100.0, stock={"z": 12.0}, part_offset=(0.0, 0.0, 1.5))
    rows = tp.trunnion_report["orientations"]
    # the plane is the seated part's underside: the blank's bottom lifted by the offset
    assert [z for z, _ in got] == [-10.5, -10.5] and all(type(z) is float for z, _ in got)
    assert got[0][1] == rows[0]["columns"] > 0 and got[1][1] == 0 and rows[0]["segments"] == 0
    assert tp.trunnion_report["dropped_into_fixture"] == got[0][1]


def test_a_result_emptied_by_the_faceplate_alone_gets_the_reach_text(vt, part, tool, engines):
    engines.z = -40.0  # every move below the faceplate plane, the part's underside at Z 0
    with pytest.raises(ValueError) as err:
        vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)), nx=5, whole_part=True,
                            fixture_radius=100.0)
    assert str(err.value) == "no orientation reached any material; check the pivot and the model"
    assert engines.names().count("finish_raster") == 1


def test_bridge_rapids_carry_their_pose_angles(vt, part, tool, engines, monkeypatch):
    raster = engines.finish_raster

    def finish_raster(*a, **kw):
        out = raster(*a, **kw)
        for s in out.segments[1:3]:
            s.z = -50.0  # a run below the limit in the middle of the pass
        return out

    monkeypatch.setattr(engines, "finish_raster", finish_raster)
    tp = vt.trunnion_indexed(part, tool, o(vt, (10.0, 45.0)), nx=5, safe_z=30.0,
                             max_z_depth=20.0)
    assert tp.trunnion_report["dropped_max_depth"] == 2
    rapids = [s for s in tp.segments if s.move == MoveType.RAPID]
    assert len(rapids) == 2 and [s.z for s in rapids] == [30.0, 30.0]
    assert {(s.b_deg, s.c_deg) for s in rapids} == {(10.0, 45.0)}


def test_pose_rows_when_a_pose_is_emptied(vt, part, tool, engines, monkeypatch):
    real = vt._drop_spindle_collisions

    def spindle(segs, orient, *rest):
        kept, dropped = real(segs, orient, *rest)
        return ([], len(segs)) if orient.platter_deg == 90.0 else (kept, dropped)

    monkeypatch.setattr(vt, "_drop_spindle_collisions", spindle)
    # first pose cut, second emptied by a filter, third keeps columns whose heights are NaN
    engines.z = [None, None, np.nan]
    orients = o(vt, (0.0, 0.0), (0.0, 90.0), (0.0, 180.0))
    # whole-part mode: the top faces all three poses, so each keeps its columns
    tp = vt.trunnion_indexed(part, tool, orients, nx=5, whole_part=True)
    rows = tp.trunnion_report["orientations"]
    assert rows[0]["segments"] > 0
    assert rows[1]["columns"] > 0 and rows[1]["segments"] == 0
    assert rows[2] == {"orientation": (0.0, 180.0), "columns": 0, "segments": 0}
    assert engines.names().count("finish_raster") == 2
    assert tp.trunnion_report["dropped_spindle"] == rows[1]["columns"]


def test_faces_reached_by_a_pose_that_does_not_own_them_count_as_seen(vt, part, tool, engines,
                                                                     monkeypatch):
    # the top and +Y faces belong to the 90 degree tilt; the top-down pose still reaches the top
    def owners(mesh, orients):
        n = mesh.face_normals
        return np.where((n[:, 2] > 0.9) | (n[:, 1] > 0.9), 1, 0)

    monkeypatch.setattr(vt, "assign_faces", owners)
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0), (90.0, 0.0)), nx=7)
    rep = tp.trunnion_report
    assert rep["orientations"][0]["segments"] == 0 and rep["orientations"][1]["segments"] > 0
    assert rep["faces_never_reached"] == 12 - 4


def test_empty_result_names_the_filter(vt, part, tool, engines, monkeypatch):
    # a 3 x 3 grid whose every column lands on face 0, every move far below work zero
    monkeypatch.setattr(vt, "resolve_stepover", lambda *a: 8.0)
    monkeypatch.setattr(vt, "_column_faces", lambda r, xs, ys, z: np.zeros((len(ys), len(xs)), int))
    engines.z = -50.0
    with pytest.raises(ValueError) as err:
        vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)), nx=3, max_z_depth=1.0)
    assert str(err.value) == ("every move was filtered out before anything could be emitted: "
                              "the max-Z-below-zero limit dropped 9 moves.")


def test_nothing_reached(vt, part, tool, engines, monkeypatch):
    monkeypatch.setattr(vt, "_column_faces", lambda r, xs, ys, z: -np.ones((len(ys), len(xs)), int))
    with pytest.raises(ValueError, match="^no orientation reached any material; check the pivot "
                                         "and the model$"):
        vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)))


def test_cancellation_passes_through(vt, part, tool, engines):
    _cancel.request_cancel()
    try:
        with pytest.raises(_cancel.ToolpathCancelled):
            vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)))
    finally:
        _cancel.clear_cancel()
    assert engines.calls == []


def test_cancellation_in_the_middle_of_a_job(vt, part, tool, engines, monkeypatch):
    raster = engines.finish_raster

    def finish_raster(*a, **kw):
        _cancel.request_cancel()  # the operator cancels while the first pose is cut
        return raster(*a, **kw)

    monkeypatch.setattr(engines, "finish_raster", finish_raster)
    try:
        with pytest.raises(_cancel.ToolpathCancelled):
            vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0), (35.0, 0.0)), nx=5)
    finally:
        _cancel.clear_cancel()
    # the next pose starts with the check: nothing more is built and no result is returned
    assert engines.names() == ["build_xy_heightmap", "HeightMap", "finish_raster"]


# ---- the report --------------------------------------------------------------------------------

def test_report_values(vt, part, tool, engines):
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)), nx=5, max_z_depth=None,
                             max_depth_into_part=-2.0, spindle=object())
    rep = tp.trunnion_report
    assert list(rep) == REPORT_KEYS
    assert tp.strategy == "vardo_trunnion" and tp.tool_id == "T1"
    assert rep["faces_total"] == 12
    # seen from the top only the two triangles of the top face are reached
    assert rep["faces_never_reached"] == 10
    assert rep["faces_never_reached_pct"] == 100.0 * 10 / 12
    assert rep["max_z_depth"] == 0.0 and rep["max_depth_into_part"] == -2.0
    assert rep["deepest_into_part"] is None
    assert rep["spindle_modelled"] is False
    assert rep["dropped_max_depth"] == rep["dropped_into_part"] == rep["dropped_spindle"] == 0


def test_deepest_cut_is_rounded_when_measured(vt, part, tool, engines):
    engines.z = -2.0 - 0.123456789   # the stand-in's envelope: 0.123456789 below the top face
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)), nx=5, stock={"z": 12.0},
                             max_depth_into_part=1.0)
    assert tp.trunnion_report["deepest_into_part"] == 0.1235
    assert tp.trunnion_report["max_depth_into_part"] == 1.0


def test_deepest_cut_is_the_largest_over_the_poses(vt, part, tool, engines):
    engines.z = [-2.2, -2.7, -2.4]  # 0.2, 0.7 and 0.4 below the top face at Z -2
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0), (0.0, 90.0), (0.0, 180.0)), nx=5,
                             whole_part=True, stock={"z": 12.0}, max_depth_into_part=1.0)
    assert tp.trunnion_report["deepest_into_part"] == 0.7


def test_given_pivot_reaches_the_filters_and_the_checks(vt, part, tool, engines, monkeypatch):
    got = {}
    for name in ("_drop_spindle_collisions", "fixture_intrusions", "_finish_stock_check"):
        real = getattr(vt, name)
        monkeypatch.setattr(vt, name, (lambda n, f: lambda *a: got.setdefault(n, a) and f(*a))(name, real))
    carrier = types.SimpleNamespace(occ=np.zeros((2, 2, 2)), cell=1.0, origin=(0.0, 0.0, 0.0))
    vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)), nx=3, pivot=[1, 2, -60], stock={"z": 12.0},
                        part_offset=(0, 0, 1.5), carried_stock=carrier, expected_allowance="0.25")
    assert list(got["_drop_spindle_collisions"][2]) == [1.0, 2.0, -60.0]
    segs, pivot, radius, fixture_z = got["fixture_intrusions"]
    assert list(pivot) == [1.0, 2.0, -60.0] and radius is None
    assert fixture_z == -12.0 + 1.5   # the part's own underside, lifted by the offset
    assert list(got["_finish_stock_check"][2]) == [1.0, 2.0, -60.0]
    assert got["_finish_stock_check"][3] == 0.25


def test_no_finish_stock_keys_without_cutting_moves(vt, part, tool, engines):
    engines.move = MoveType.RAPID
    carrier = types.SimpleNamespace(occ=np.zeros((2, 2, 2)), cell=1.0, origin=(0.0, 0.0, 0.0))
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)), nx=3, carried_stock=carrier)
    assert list(tp.trunnion_report) == REPORT_KEYS


def test_finish_stock_keys_follow_when_a_stock_model_is_given(vt, part, tool, engines):
    carrier = types.SimpleNamespace(occ=np.zeros((4, 4, 4), np.uint8), cell=1.0,
                                    origin=(0.0, 0.0, 0.0))
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)), nx=3, carried_stock=carrier)
    keys = list(tp.trunnion_report)
    assert keys[:14] == REPORT_KEYS
    assert keys[14] == "finish_stock_mean_mm" and keys[-1] == "finish_stock_basis"
    assert tp.trunnion_report["finish_stock_checked_samples"] == len(tp.segments) > 0


def test_whole_part_coverage(vt, part, tool, engines):
    stock = {"x": 30.0, "y": 30.0, "z": 12.0}
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)), nx=5, whole_part=True, stock=stock)
    rep = tp.trunnion_report
    assert rep["coverage_basis"] == "sampled drive visibility, not verified cutter contact"
    # top reached; four walls face no tool axis; the underside lies on the faceplate
    assert rep["held_underside_area_mm2"] == pytest.approx(320.0)
    assert rep["unassigned_area_mm2"] == pytest.approx(2 * 20 * 10 + 2 * 16 * 10 + 320.0)
    assert rep["outside_approach_family_area_mm2"] == pytest.approx(2 * 20 * 10 + 2 * 16 * 10)
    assert rep["unsampled_or_occluded_area_mm2"] == 0.0
    assert len(rep["faces_unassigned"]) == 10
    assert rep["faces_unassigned"] == sorted(rep["faces_unassigned"])
    # lifted off the faceplate by the offset: nothing is held any more
    tp = vt.trunnion_indexed(part, tool, o(vt, (0.0, 0.0)), nx=5, whole_part=True,
                             stock=stock, part_offset=(0.0, 0.0, 1.0))
    assert tp.trunnion_report["held_underside_area_mm2"] == 0.0


def test_inputs_unchanged(vt, part, tool, engines):
    before = part.vertices.copy()
    orients = o(vt, (0.0, 0.0), (35.0, 0.0))
    stock = {"z": 12.0}
    vt.trunnion_indexed(part, tool, orients, stock=stock)
    assert np.array_equal(part.vertices, before)
    assert [x.as_tuple() for x in orients] == [(0.0, 0.0), (35.0, 0.0)] and stock == {"z": 12.0}


# ---- end to end on the stand-in's real drop cutter ---------------------------------------------

def test_real_finish_stays_on_or_above_the_surface(vt, tool):
    # the demo part: a pocket, a boss and a slot under a lip
    mesh = demo_part()
    scallop = 0.05
    stock = {"x": 66.0, "y": 46.0, "z": 34.0}
    orients = o(vt, (0.0, 0.0), (35.0, 0.0), (35.0, 180.0))
    tp = vt.trunnion_indexed(mesh, tool, orients, stock=stock, scallop_height=scallop, nx=60,
                             safe_z=20.0)
    seated, pivot, _ = vt.seat_part(mesh, stock, vt.DEFAULT_FACE_TO_PIVOT, (0.0, 0.0, 0.0))
    rows = tp.trunnion_report["orientations"]
    start = 0
    for row, orient in zip(rows, orients):
        segs = tp.segments[start:start + row["segments"]]
        start += row["segments"]
        assert row["segments"] > 0
        assert all(s.b_deg == orient.tilt_deg and s.c_deg == orient.platter_deg for s in segs)
        posed = seated.copy()
        posed.apply_transform(vt._transform(orient.tilt_deg, orient.platter_deg, pivot))
        feeds = np.array([(s.x, s.y, s.z) for s in segs if s.move == MoveType.FEED])
        top = posed.bounds[1][2] + 1.0
        origins = np.column_stack([feeds[:, :2], np.full(len(feeds), top)])
        locs, ray, _ = posed.ray.intersects_location(
            origins, np.tile([0.0, 0.0, -1.0], (len(feeds), 1)), multiple_hits=False)
        surface = np.full(len(feeds), -np.inf)
        surface[ray] = locs[:, 2]
        # no cutting move sits below the surface under its tip
        assert np.all(feeds[:, 2] >= surface - scallop)
        assert len(ray) == len(feeds)
