"""Non-finite input: NaN and +inf settings are refused by name, a non-finite move coordinate is a
broken host contract, and -inf and None keep their meaning."""
import math
import types

import numpy as np
import pytest
import trimesh

from quenvel.config.tool import Tool
from quenvel.toolpath.types import MoveType, Segment
from test_indexed import part, tool  # noqa: F401  the block and the ball tool of the strategy tests

NAN, INF = math.nan, math.inf


def refusal(name, value):
    return f"{name} must be a finite number, got {value!r}"


def broken(index, coordinate, value):
    return (f"the toolpath gave a move at index {index} with {coordinate} = {value!r}; every "
            "coordinate of a move must be a finite number")


class NoEngines:
    """The host's 3-axis module, failing on any use: shows no engine ran."""

    def __getattr__(self, name):
        raise AssertionError(f"host engine {name} ran")


# ---- the strategy, one setting at a time -------------------------------------------------------

def _o(vt, *pairs):
    return [vt.Orientation(t, p) for t, p in pairs]


STRATEGY = [
    # keyword, value, name in the message, value shown
    ("orientations", lambda vt: _o(vt, (0.0, 0.0), (NAN, 0.0)), "orientations[1].tilt_deg", NAN),
    ("orientations", lambda vt: _o(vt, (0.0, INF)), "orientations[0].platter_deg", INF),
    ("pivot", (0.0, NAN, -60.0), "pivot[1]", NAN),
    ("pivot", np.array([INF, 0.0, -60.0]), "pivot[0]", INF),
    ("face_to_pivot", NAN, "face_to_pivot", NAN),
    ("stock", {"x": 30.0, "y": 30.0, "z": NAN}, "stock['z']", NAN),
    ("stock", {"x": "inf", "y": 30.0, "z": 30.0}, "stock['x']", "inf"),
    ("stock", {"kind": "round", "diameter": INF, "length": 30.0}, "stock['diameter']", INF),
    ("part_offset", (0.0, 0.0, NAN), "part_offset[2]", NAN),
    ("scallop_height", NAN, "scallop_height", NAN),
    ("stepover_pct", INF, "stepover_pct", INF),
    ("safe_z", NAN, "safe_z", NAN),
    ("tilt_limit_deg", NAN, "tilt_limit_deg", NAN),
    ("fixture_radius", NAN, "fixture_radius", NAN),
    ("fixture_radius", INF, "fixture_radius", INF),
    ("expected_allowance", NAN, "expected_allowance", NAN),
    ("max_z_depth", NAN, "max_z_depth", NAN),
    ("max_z_depth", INF, "max_z_depth", INF),
    ("max_depth_into_part", NAN, "max_depth_into_part", NAN),
    ("spindle_margin", INF, "spindle_margin", INF),
]


@pytest.mark.parametrize("keyword, value, name, shown", STRATEGY,
                         ids=[f"{c[2]}={c[3]}" for c in STRATEGY])
def test_strategy_refuses_each_setting_before_anything_else(vt, part, tool, monkeypatch, keyword,
                                                            value, name, shown):
    monkeypatch.setattr(vt, "_ta", NoEngines())
    monkeypatch.setattr(vt, "RaycastDropCutter", lambda: pytest.fail("a kernel was made"))
    # every other refusal would fire: a tilt over the limit, a part taller than its blank
    kwargs = {"stock": {"z": 1.0}, "tilt_limit_deg": 90.0}
    kwargs[keyword] = value(vt) if callable(value) else value
    orients = kwargs.pop("orientations", _o(vt, (95.0, 0.0)))
    with pytest.raises(ValueError) as err:
        vt.trunnion_indexed(part, tool, orients, **kwargs)
    assert str(err.value) == refusal(name, shown)


def test_strategy_checks_the_tool_first(vt, part):
    with pytest.raises(ValueError, match="diameter must be above zero"):
        vt.trunnion_indexed(part, Tool("T0", 0.0), [], safe_z=NAN)


def test_strategy_refuses_an_empty_part(vt, tool, monkeypatch):
    monkeypatch.setattr(vt, "_ta", NoEngines())
    with pytest.raises(ValueError) as err:
        vt.trunnion_indexed(trimesh.Trimesh(), tool, [vt.Orientation(0.0, 0.0)])
    assert str(err.value) == "the part mesh has no faces: there is nothing to machine"


def test_minus_infinity_and_none_switch_limits_off(vt, part, tool):
    tp = vt.trunnion_indexed(part, tool, [vt.Orientation(0.0, 0.0)], nx=5, whole_part=True,
                             max_z_depth=-INF, max_depth_into_part=-INF, fixture_radius=-INF,
                             stepover_pct=None, safe_z=None, pivot=None)
    rep = tp.trunnion_report
    assert len(tp.segments) > 0
    assert rep["max_z_depth"] == -INF and rep["deepest_into_part"] is None
    assert rep["dropped_max_depth"] == rep["dropped_into_fixture"] == rep["fixture_intrusions"] == 0


def test_a_non_finite_move_from_the_raster_breaks_the_host_contract(vt, part, tool, monkeypatch):
    from quenvel.strategy import threeaxis

    made = []

    def finish_raster(*a, **kw):
        tp = threeaxis.finish_raster(*a, **kw)
        tp.segments.append(Segment(0.0, 0.0, NAN))
        made.append(len(tp.segments))
        return tp

    monkeypatch.setattr(vt, "_ta", types.SimpleNamespace(
        build_xy_heightmap=threeaxis.build_xy_heightmap, HeightMap=threeaxis.HeightMap,
        finish_raster=finish_raster))
    with pytest.raises(RuntimeError) as err:
        vt.trunnion_indexed(part, tool, [vt.Orientation(0.0, 0.0)], nx=5, max_z_depth=50.0)
    # the plane filter, first in the chain, reads the raster's own list
    assert str(err.value) == broken(made[0] - 1, "z", NAN)


# ---- every other function, one setting at a time -----------------------------------------------

def moves():
    return [Segment(0.0, 0.0, -1.0, 0.0, MoveType.FEED, b_deg=0.0) for _ in range(3)]


class Envelope:
    """A depth envelope flagging nothing, depth 0.5 everywhere."""

    def over(self, points, limit):
        return np.zeros(len(points), bool)

    def depth(self, points):
        return np.full(len(points), 0.5)


MODELLED = types.SimpleNamespace(modelled=True)


def carrier():
    return types.SimpleNamespace(occ=np.zeros((2, 2, 2), np.uint8), cell=1.0, origin=(0.0, 0.0, 0.0))


FUNCTIONS = [
    # setup
    ("stock_height", lambda vt, m: vt.stock_height({"z": NAN}), "stock['z']", NAN),
    ("stock_height round", lambda vt, m: vt.stock_height({"kind": "round", "length": INF}),
     "stock['length']", INF),
    ("stock_shortfall", lambda vt, m: vt.stock_shortfall(m, {"z": 30.0}, (0.0, 0.0, NAN)),
     "part_offset[2]", NAN),
    ("require_part_fits", lambda vt, m: vt.require_part_fits(m, {"z": NAN}), "stock['z']", NAN),
    ("auto_stock margin", lambda vt, m: vt.auto_stock(m, NAN), "margin", NAN),
    ("auto_stock top_margin", lambda vt, m: vt.auto_stock(m, 2.0, INF), "top_margin", INF),
    ("seat_part stock", lambda vt, m: vt.seat_part(m, {"x": NAN, "y": 30.0, "z": 30.0}),
     "stock['x']", NAN),
    ("seat_part face_to_pivot", lambda vt, m: vt.seat_part(m, None, INF), "face_to_pivot", INF),
    ("seat_part part_offset", lambda vt, m: vt.seat_part(m, None, 49.0, [NAN, 0.0, 0.0]),
     "part_offset[0]", NAN),
    ("default_pivot", lambda vt, m: vt.default_pivot(m, NAN), "face_to_pivot", NAN),
    ("ring tilt", lambda vt, m: vt.ring(NAN, 4), "tilt_deg", NAN),
    ("ring start", lambda vt, m: vt.ring(35.0, 4, INF), "start_deg", INF),
    ("default_orientations", lambda vt, m: vt.default_orientations(4, NAN), "tilt_deg", NAN),
    ("_rotation tilt", lambda vt, m: vt._rotation(NAN, 0.0), "tilt_deg", NAN),
    ("_rotation platter", lambda vt, m: vt._rotation(0.0, INF), "platter_deg", INF),
    ("_transform tilt", lambda vt, m: vt._transform(INF, 0.0, (0.0, 0.0, 0.0)), "tilt_deg", INF),
    ("_transform pivot", lambda vt, m: vt._transform(0.0, 0.0, (0.0, 0.0, NAN)), "pivot[2]", NAN),
    ("assign_faces", lambda vt, m: vt.assign_faces(m, [vt.Orientation(0.0, 0.0),
                                                       vt.Orientation(0.0, NAN)]),
     "orientations[1].platter_deg", NAN),
    # filters
    ("_bridge", lambda vt, m: vt._bridge(moves(), moves()[0], NAN), "lift", NAN),
    ("_drop_below_z limit", lambda vt, m: vt._drop_below_z(moves(), NAN, None), "limit", NAN),
    ("_drop_below_z safe_z", lambda vt, m: vt._drop_below_z(moves(), 5.0, INF), "safe_z", INF),
    ("_pose_envelope", lambda vt, m: vt._pose_envelope(m, INF), "limit", INF),
    ("_drop_too_deep limit", lambda vt, m: vt._drop_too_deep(moves(), Envelope(), NAN, None),
     "limit", NAN),
    ("_drop_too_deep safe_z", lambda vt, m: vt._drop_too_deep(moves(), Envelope(), 1.0, NAN),
     "safe_z", NAN),
    ("spindle tilt", lambda vt, m: vt._drop_spindle_collisions(
        moves(), vt.Orientation(NAN, 0.0), (0, 0, 0), m, None, MODELLED, 0.5, None),
     "orientation.tilt_deg", NAN),
    ("spindle pivot", lambda vt, m: vt._drop_spindle_collisions(
        moves(), vt.Orientation(0.0, 0.0), (0, INF, 0), m, None, MODELLED, 0.5, None),
     "pivot[1]", INF),
    ("spindle margin", lambda vt, m: vt._drop_spindle_collisions(
        moves(), vt.Orientation(0.0, 0.0), (0, 0, 0), m, None, MODELLED, NAN, None),
     "margin", NAN),
    ("spindle safe_z", lambda vt, m: vt._drop_spindle_collisions(
        moves(), vt.Orientation(0.0, 0.0), (0, 0, 0), m, None, MODELLED, 0.5, NAN),
     "safe_z", NAN),
    ("faceplate platter", lambda vt, m: vt._drop_into_fixture(
        moves(), vt.Orientation(0.0, INF), (0, 0, 0), 50.0, -20.0, None),
     "orientation.platter_deg", INF),
    ("faceplate pivot", lambda vt, m: vt._drop_into_fixture(
        moves(), vt.Orientation(0.0, 0.0), (NAN, 0, 0), 50.0, -20.0, None), "pivot[0]", NAN),
    ("faceplate radius", lambda vt, m: vt._drop_into_fixture(
        moves(), vt.Orientation(0.0, 0.0), (0, 0, 0), NAN, -20.0, None), "fixture_radius", NAN),
    ("faceplate safe_z", lambda vt, m: vt._drop_into_fixture(
        moves(), vt.Orientation(0.0, 0.0), (0, 0, 0), 50.0, -20.0, INF), "safe_z", INF),
    ("_column_faces", lambda vt, m: vt._column_faces(m, np.zeros(2), np.zeros(2), NAN),
     "z_above", NAN),
    # checks
    ("fixture_intrusions pivot", lambda vt, m: vt.fixture_intrusions(moves(), (0, NAN, 0), 50.0,
                                                                     -20.0), "pivot[1]", NAN),
    ("fixture_intrusions radius", lambda vt, m: vt.fixture_intrusions(moves(), (0, 0, 0), INF,
                                                                      -20.0), "fixture_radius", INF),
    ("_finish_stock_check pivot", lambda vt, m: vt._finish_stock_check(moves(), carrier(),
                                                                       (0, 0, NAN), 0.5),
     "pivot[2]", NAN),
    ("_finish_stock_check expected", lambda vt, m: vt._finish_stock_check(moves(), carrier(),
                                                                          (0, 0, 0), NAN),
     "expected", NAN),
]


@pytest.mark.parametrize("call, name, shown", [c[1:] for c in FUNCTIONS],
                         ids=[c[0] for c in FUNCTIONS])
def test_functions_refuse_each_setting(vt, part, monkeypatch, call, name, shown):
    untouchable = types.SimpleNamespace()  # any host call fails with AttributeError
    for host in ("_spindle", "_depthmod", "_trunnion"):
        monkeypatch.setattr(vt, host, untouchable)
    monkeypatch.setattr("quenvel.stock.sizing.near_net_box", lambda *a: pytest.fail("host ran"))
    with pytest.raises(ValueError) as err:
        call(vt, part)
    assert str(err.value) == refusal(name, shown)


@pytest.mark.parametrize("call, kept", [
    # -inf, like any negative limit or radius, switches a filter or check off
    (lambda vt: vt._drop_below_z(moves(), -INF, None), 3),
    (lambda vt: vt._drop_into_fixture(moves(), vt.Orientation(0, 0), (0, 0, 0), -INF, 0.0, None), 3),
    (lambda vt: vt._drop_too_deep(moves(), Envelope(), -INF, None), 3),
    (lambda vt: vt.fixture_intrusions(moves(), (0, 0, 0), -INF, 0.0), 0),
    (lambda vt: vt._pose_envelope(object(), -INF), None),
    # a faceplate at Z NaN is used as given: no move lies below it
    (lambda vt: vt._drop_into_fixture(moves(), vt.Orientation(0, 0), (0, 0, 0), 50.0, NAN, None), 3),
    # an off filter reads no setting and no move
    (lambda vt: vt._drop_below_z([Segment(NAN, NAN, NAN)], None, NAN), 1),
])
def test_what_stays_as_it_was(vt, call, kept):
    out = call(vt)
    assert (len(out[0]) if isinstance(out, tuple) else out) == kept


# ---- a non-finite move coordinate reaching a filter or check that reads it ---------------------

def with_bad(index, **fields):
    segs = moves() + [Segment(5.0, 5.0, -1.0, 0.0, MoveType.FEED, b_deg=0.0)]
    for k, v in fields.items():
        setattr(segs[index], k, v)
    return segs


MOVES = [
    ("below_z z", lambda vt, s: vt._drop_below_z(s, 5.0, None), {"z": NAN}),
    ("too_deep x", lambda vt, s: vt._drop_too_deep(s, Envelope(), 1.0, None), {"x": INF}),
    ("deepest_kept y", lambda vt, s: vt._deepest_kept(s, Envelope()), {"y": -INF}),
    ("spindle z", lambda vt, s: vt._drop_spindle_collisions(
        s, vt.Orientation(0.0, 0.0), (0, 0, 0), None, None, MODELLED, 0.5, None), {"z": NAN}),
    ("faceplate y", lambda vt, s: vt._drop_into_fixture(
        s, vt.Orientation(0.0, 0.0), (0, 0, 0), 50.0, -20.0, None), {"y": NAN}),
    ("intrusions c_deg", lambda vt, s: vt.fixture_intrusions(s, (0, 0, 0), 50.0, -20.0),
     {"c_deg": NAN}),
    ("intrusions b_deg", lambda vt, s: vt.fixture_intrusions(s, (0, 0, 0), 50.0, -20.0),
     {"b_deg": INF}),
    ("intrusions x", lambda vt, s: vt.fixture_intrusions(s, (0, 0, 0), 50.0, -20.0), {"x": NAN}),
]


@pytest.mark.parametrize("call, fields", [c[1:] for c in MOVES], ids=[c[0] for c in MOVES])
def test_a_non_finite_coordinate_is_a_broken_host_contract(vt, monkeypatch, call, fields):
    monkeypatch.setattr(vt, "_spindle", types.SimpleNamespace(clears=lambda *a: True))
    with pytest.raises(RuntimeError) as err:
        call(vt, with_bad(2, **fields))
    (coordinate, value), = fields.items()
    assert str(err.value) == broken(2, coordinate, value)


@pytest.mark.parametrize("call, fields", [
    # the plane filter reads only Z
    (lambda vt, s: vt._drop_below_z(s, 5.0, None)[1], {"x": NAN, "y": INF}),
    # a rapid is never measured for the deepest cut
    (lambda vt, s: vt._deepest_kept(s, Envelope()), {"move": MoveType.RAPID, "z": NAN}),
    # a filter that is off reads no move
    (lambda vt, s: vt._drop_into_fixture(s, None, None, None, None, None)[1], {"z": NAN}),
])
def test_a_coordinate_nobody_reads_passes(vt, call, fields):
    call(vt, with_bad(2, **fields))
