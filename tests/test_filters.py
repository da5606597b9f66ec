"""Drop filters, bridges, the empty-result text and column faces, called as the strategies call them."""
import math
import types

import numpy as np
import pytest
import trimesh

from quenvel.toolpath.types import MoveType, Segment

BAD_Z, GOOD_Z = -6.0, -1.0
PATTERN = [True, False, False, True, True, False, True]  # m1, m4, m5 and m7 are bad


class Untouchable:
    """Fails on any attribute read: shows that an input is never looked at."""

    def __getattribute__(self, name):
        raise AssertionError(f"read .{name}")


def seven():
    """m1 .. m7 of one pose, each with its own X, Y and angles so bridges show whose they copy."""
    return [Segment(float(i), 2.0 * i, BAD_Z if bad else GOOD_Z, 10.0 * i, MoveType.FEED,
                    b_deg=-float(i))
            for i, bad in enumerate(PATTERN, start=1)]


class DeepEnvelope:
    """A depth envelope whose `over` flags every point below Z -2, as one boolean array."""

    def __init__(self):
        self.calls = []

    def over(self, points, limit):
        self.calls.append((np.array(points), limit))
        return np.asarray(points)[:, 2] < -2.0


def _below_z(vt, monkeypatch):
    return lambda segs, safe_z: vt._drop_below_z(segs, 5.0, safe_z)


def _too_deep(vt, monkeypatch):
    return lambda segs, safe_z: vt._drop_too_deep(segs, DeepEnvelope(), 1.0, safe_z)


def _spindle(vt, monkeypatch):
    monkeypatch.setattr(vt, "_spindle", types.SimpleNamespace(
        clears=lambda mesh, tip, axis, tool, profile, margin: tip[2] > -2.0))
    profile = types.SimpleNamespace(modelled=True)
    return lambda segs, safe_z: vt._drop_spindle_collisions(
        segs, vt.Orientation(0.0, 0.0), (0.0, 0.0, 0.0), object(), object(), profile, 1.0, safe_z)


def _fixture(vt, monkeypatch):
    return lambda segs, safe_z: vt._drop_into_fixture(
        segs, vt.Orientation(0.0, 0.0), (0.0, 0.0, 0.0), 50.0, -2.0, safe_z)


FILTERS = {"below_z": _below_z, "too_deep": _too_deep, "spindle": _spindle, "fixture": _fixture}


def assert_rapid(r, above, lift):
    assert type(r) is Segment and r.move == MoveType.RAPID
    assert (r.x, r.y, r.c_deg, r.b_deg) == (above.x, above.y, above.c_deg, above.b_deg)
    assert r.z == lift and type(r.z) is float


# ---- the shared drop loop ----------------------------------------------------------------------

@pytest.mark.parametrize("name", FILTERS)
def test_seven_moves_with_a_safe_height(vt, monkeypatch, name):
    m = seven()
    kept, dropped = FILTERS[name](vt, monkeypatch)(m, 30)
    assert dropped == 4 and type(dropped) is int
    # no bridge before m2, one for the run m4..m5, none after m6
    assert len(kept) == 5
    assert kept[0] is m[1] and kept[1] is m[2] and kept[4] is m[5]
    assert_rapid(kept[2], m[2], 30.0)
    assert_rapid(kept[3], m[5], 30.0)


@pytest.mark.parametrize("name", FILTERS)
def test_seven_moves_without_a_safe_height(vt, monkeypatch, name):
    m = seven()
    kept, dropped = FILTERS[name](vt, monkeypatch)(m, None)
    assert dropped == 4
    assert [id(s) for s in kept] == [id(m[1]), id(m[2]), id(m[5])]
    assert [s.z for s in m] == [BAD_Z if bad else GOOD_Z for bad in PATTERN]  # inputs unchanged


@pytest.mark.parametrize("name", FILTERS)
def test_nothing_dropped_returns_a_new_list(vt, monkeypatch, name):
    m = [s for s in seven() if s.z == GOOD_Z]
    kept, dropped = FILTERS[name](vt, monkeypatch)(m, 30.0)
    assert kept == m and kept is not m and dropped == 0


def test_bridge_rapids_are_built_in_the_host_form(vt, monkeypatch):
    made = []

    class Recording:
        def __init__(self, *args, **kwargs):
            made.append((args, kwargs))

    monkeypatch.setattr(vt, "Segment", Recording)
    prev = Segment(1.0, 2.0, 3.0, 45.0, MoveType.FEED, b_deg=20.0)
    s = Segment(4.0, 5.0, 6.0, 90.0, MoveType.FEED, b_deg=35.0)
    kept = [prev]
    assert vt._bridge(kept, s, -100.0) is None
    # lift below both moves: the rapids still stand at lift
    assert made == [((1.0, 2.0, -100.0, 45.0, MoveType.RAPID), {"b_deg": 20.0}),
                    ((4.0, 5.0, -100.0, 90.0, MoveType.RAPID), {"b_deg": 35.0})]
    assert kept[0] is prev and [type(k) for k in kept[1:]] == [Recording, Recording]

    made.clear()
    kept, _ = vt._drop_below_z([prev, Segment(0.0, 0.0, -9.0), s], 5.0, "12.5")
    assert [a for a, _ in made] == [(1.0, 2.0, 12.5, 45.0, MoveType.RAPID),
                                    (4.0, 5.0, 12.5, 90.0, MoveType.RAPID)]
    assert len(kept) == 4 and kept[0] is prev and kept[3] is s


@pytest.mark.parametrize("kept, lift", [([Segment(0.0, 0.0, 0.0)], None), ([], 30.0)])
def test_bridge_appends_nothing_without_lift_or_previous_move(vt, kept, lift):
    before = list(kept)
    vt._bridge(kept, Segment(1.0, 1.0, 1.0), lift)
    assert kept == before


def test_a_later_filter_drops_earlier_bridge_rapids_as_ordinary_moves(vt):
    # bridges at Z -50 stand below the limit, so the same limit drops them next time
    kept, dropped = vt._drop_below_z(seven(), 5.0, -50.0)
    assert dropped == 4 and len(kept) == 5
    again, dropped = vt._drop_below_z(kept, 5.0, None)
    assert dropped == 2 and [s.move for s in again] == [MoveType.FEED] * 3


def _off_cases():
    u = Untouchable
    return [
        ("below_z limit None", lambda vt, s: vt._drop_below_z(s, None, "junk")),
        ("below_z limit 0", lambda vt, s: vt._drop_below_z(s, 0, "junk")),
        ("below_z limit -3", lambda vt, s: vt._drop_below_z(s, -3, "junk")),
        ("too_deep no envelope", lambda vt, s: vt._drop_too_deep(s, None, 5.0, "junk")),
        ("too_deep limit 0", lambda vt, s: vt._drop_too_deep(s, u(), 0, "junk")),
        ("too_deep limit None", lambda vt, s: vt._drop_too_deep(s, u(), None, "junk")),
        ("too_deep limit -1", lambda vt, s: vt._drop_too_deep(s, u(), -1.0, "junk")),
        ("spindle no profile",
         lambda vt, s: vt._drop_spindle_collisions(s, u(), u(), u(), u(), None, u(), "junk")),
        ("spindle profile without modelled",
         lambda vt, s: vt._drop_spindle_collisions(s, u(), u(), u(), u(), object(), u(), "junk")),
        ("spindle not modelled",
         lambda vt, s: vt._drop_spindle_collisions(s, u(), u(), u(), u(),
                                                   types.SimpleNamespace(modelled=False), u(),
                                                   "junk")),
        ("fixture radius None", lambda vt, s: vt._drop_into_fixture(s, u(), u(), None, u(), "junk")),
        ("fixture radius 0", lambda vt, s: vt._drop_into_fixture(s, u(), u(), 0, u(), "junk")),
        ("fixture radius 0.0", lambda vt, s: vt._drop_into_fixture(s, u(), u(), 0.0, u(), "junk")),
        ("fixture radius -5", lambda vt, s: vt._drop_into_fixture(s, u(), u(), -5.0, u(), "junk")),
    ]


@pytest.mark.parametrize("call", [c for _, c in _off_cases()], ids=[n for n, _ in _off_cases()])
def test_off_filter_keeps_every_move_in_a_new_list_and_reads_nothing(vt, call):
    segs = [Untouchable(), Untouchable()]
    kept, dropped = call(vt, segs)
    assert kept is not segs and len(kept) == 2 and kept[0] is segs[0] and kept[1] is segs[1]
    assert dropped == 0


@pytest.mark.parametrize("call, error", [
    (lambda vt: vt._drop_below_z([Segment(0.0, 0.0, "deep")], 5.0, None), ValueError),
    (lambda vt: vt._drop_below_z([types.SimpleNamespace(x=0.0, y=0.0)], 5.0, None), AttributeError),
    (lambda vt: vt._drop_below_z([Segment(0.0, 0.0, 0.0)], 5.0, "high"), ValueError),
    (lambda vt: vt._drop_into_fixture([Segment(0.0, 0.0, 0.0)], vt.Orientation(0.0, 0.0),
                                      (0.0, 0.0, 0.0), 50.0, None, None), TypeError),
])
def test_conversion_errors_pass_through(vt, call, error):
    with pytest.raises(error):
        call(vt)


# ---- the members' bad tests --------------------------------------------------------------------

@pytest.mark.parametrize("z, dropped", [(-5.0, 0), (-5.001, 1), (0.0, 0), (-4.999, 0)])
def test_below_z_is_strict_at_the_limit(vt, z, dropped):
    assert vt._drop_below_z([Segment(0.0, 0.0, z)], 5, None)[1] == dropped


@pytest.mark.parametrize("tip, dropped", [
    ((10.0, 0.0, -20.0 - 1e-06), 0),     # exactly 1e-06 below the plane: not inside
    ((10.0, 0.0, -20.000002), 1),
    ((60.0, 0.0, -30.0), 1),             # exactly the radius from the pivot's X, Y: inside
    ((60.001, 0.0, -1000.0), 0),         # beyond the radius, however deep
    ((-45.0, 0.0, -30.0), 0),            # 45 from the part origin, 55 from the platter axis
])
def test_faceplate_bounds(vt, tip, dropped):
    kept, d = vt._drop_into_fixture([Segment(*tip)], vt.Orientation(0.0, 0.0), (10.0, 0.0, 0.0),
                                    50.0, -20.0, None)
    assert d == dropped


def test_faceplate_undoes_the_pose_about_the_pivot(vt):
    # tilt 90 about the pivot (0, 0, -70) takes (5, -30, -60) back to (5, 10, -40)
    tip = Segment(5.0, -30.0, -60.0)
    args = ((0.0, 0.0, -70.0), 20.0, -20.0, None)
    assert vt._drop_into_fixture([tip], vt.Orientation(90.0, 0.0), *args)[1] == 1
    assert vt._drop_into_fixture([tip], vt.Orientation(0.0, 0.0), *args)[1] == 0  # 30.4 mm out


def test_spindle_check_call_protocol(vt, monkeypatch):
    calls = []

    def clears(*a):
        calls.append(a)
        return np.bool_(len(calls) != 2)

    monkeypatch.setattr(vt, "_spindle", types.SimpleNamespace(clears=clears))
    mesh, tool, profile = object(), object(), types.SimpleNamespace(modelled=1)
    segs = [Segment(5.0, -30.0, -60.0), Segment(5.0, -30.0, -60.0, move=MoveType.RAPID),
            Segment(0.0, 0.0, -70.0)]
    kept, dropped = vt._drop_spindle_collisions(segs, vt.Orientation(90.0, 0.0), [0, 0, -70],
                                                mesh, tool, profile, "2.5", None)
    assert dropped == 1 and kept == [segs[0], segs[2]]
    assert len(calls) == 3
    m, tip, axis, t, p, margin = calls[0]
    assert m is mesh and t is tool and p is profile
    np.testing.assert_allclose(tip, [5.0, 10.0, -40.0], atol=1e-12)
    np.testing.assert_allclose(axis, vt._trunnion.tool_axis_in_part_frame(90.0, 0.0))
    assert margin == 2.5 and type(margin) is float
    np.testing.assert_allclose(calls[2][1], [0.0, 0.0, -70.0], atol=1e-12)


def test_depth_filter_asks_once_with_every_move(vt):
    env = DeepEnvelope()
    segs = [Segment(0.0, 1.0, -1.0), Segment(2.0, 3.0, -9.0, move=MoveType.RAPID),
            Segment(4.0, 5.0, -1.0)]
    kept, dropped = vt._drop_too_deep(segs, env, 2, 30.0)
    assert dropped == 1 and len(kept) == 4 and kept[0] is segs[0] and kept[3] is segs[2]
    (points, limit), = env.calls
    assert points.dtype == np.float64 and points.tolist() == [[0, 1, -1], [2, 3, -9], [4, 5, -1]]
    assert limit == 2.0 and type(limit) is float


def test_depth_filter_reads_any_sequence_of_truth_values(vt):
    env = types.SimpleNamespace(over=lambda p, lim: [0, "deep", None, 2.5])
    segs = [Segment(float(i), 0.0, 0.0) for i in range(4)]
    kept, dropped = vt._drop_too_deep(tuple(segs), env, 1.0, None)
    assert dropped == 2 and kept == [segs[0], segs[2]]


@pytest.mark.parametrize("flags", [[False] * 3, [False] * 5, np.zeros(3, bool)])
def test_depth_filter_refuses_a_flag_count_that_is_not_one_per_move(vt, flags):
    env = types.SimpleNamespace(over=lambda p, lim: flags)
    with pytest.raises(RuntimeError) as err:
        vt._drop_too_deep([Segment(float(i), 0.0, 0.0) for i in range(4)], env, 1.0, None)
    assert str(err.value) == (f"the depth envelope gave {len(flags)} flags for 4 moves; it must "
                              "give one flag per move")


def test_depth_filter_on_no_moves_asks_nothing(vt):
    assert vt._drop_too_deep([], Untouchable(), 1.0, "junk") == ([], 0)
    assert vt._drop_too_deep(iter([]), Untouchable(), 1.0, "junk") == ([], 0)


@pytest.fixture
def block():
    """A 20 x 16 x 10 mm block on Z 0: its outside edge is Z 10 over the footprint."""
    m = trimesh.creation.box((20.0, 16.0, 10.0))
    m.apply_translation((0.0, 0.0, 5.0))
    return m


def test_depth_filter_and_deepest_kept_on_a_real_envelope(vt, block):
    env = vt._pose_envelope(block, 1.0)
    shallow = Segment(0.0, 0.0, 9.5)
    deep = Segment(1.0, 1.0, 5.0)
    off_part = Segment(50.0, 50.0, -100.0, move=MoveType.RAPID)  # no outside edge over it
    kept, dropped = vt._drop_too_deep([shallow, deep, off_part], env, 1.0, None)
    assert dropped == 1 and kept == [shallow, off_part]
    assert vt._deepest_kept(kept, env) == pytest.approx(0.5)


@pytest.mark.parametrize("limit", [None, 0, 0.0, -1.0])
def test_pose_envelope_off_builds_nothing(vt, monkeypatch, limit):
    monkeypatch.setattr(vt, "_depthmod", Untouchable())
    assert vt._pose_envelope(object(), limit) is None


def test_pose_envelope_asks_the_host_once(vt, monkeypatch):
    calls, env = [], object()
    monkeypatch.setattr(vt, "_depthmod", types.SimpleNamespace(
        upper_envelope=lambda *a: calls.append(a) or env))
    mesh = object()
    assert vt._pose_envelope(mesh, 0.5) is env and calls == [(mesh,)]


class DepthEnvelope:
    def __init__(self, depths):
        self.depths, self.calls = depths, []

    def depth(self, points):
        self.calls.append(np.array(points))
        return np.array(self.depths, dtype=float)


@pytest.mark.parametrize("segs, depths, expected", [
    ([], [1.0], -math.inf),
    ([Segment(0.0, 0.0, 0.0, move=MoveType.RAPID)], [1.0], -math.inf),
    ([Segment(0.0, 0.0, 0.0)], [math.nan], -math.inf),
    ([Segment(0.0, 0.0, 0.0)] * 3, [1.2, math.nan, 0.4], 1.2),
    ([Segment(0.0, 0.0, 0.0)] * 2, [-3.0, -1.0], -1.0),
])
def test_deepest_kept(vt, segs, depths, expected):
    env = DepthEnvelope(depths)
    got = vt._deepest_kept(segs, env)
    assert got == expected and type(got) is float
    assert len(env.calls) == (1 if any(s.move == MoveType.FEED for s in segs) else 0)


def test_deepest_kept_measures_cutting_moves_only_in_order(vt):
    env = DepthEnvelope([0.1, 0.2])
    segs = [Segment(1.0, 2.0, 3.0), Segment(9.0, 9.0, 9.0, move=MoveType.RAPID),
            Segment(4.0, 5.0, 6.0)]
    assert vt._deepest_kept(segs, env) == 0.2
    assert env.calls[0].tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    assert vt._deepest_kept(segs, None) == -math.inf


# ---- the empty-result text ---------------------------------------------------------------------

SPINDLE = ("the SPINDLE check dropped %d moves. Its defaults are an 80 mm body starting at the top "
           "of the flutes with no shank, which fouls almost anything: set the real shank length "
           "above the flutes, or untick 'Model the spindle' until you have measured it")
LEAD = "every move was filtered out before anything could be emitted: "


@pytest.mark.parametrize("counts, text", [
    ((0, 0, 0), "no orientation reached any material; check the pivot and the model"),
    ((None, None, None), "no orientation reached any material; check the pivot and the model"),
    ((12, 0, 0), LEAD + "the max-Z-below-zero limit dropped 12 moves."),
    ((7, 3, 0), LEAD + "the max-depth-into-part limit dropped 3 moves; and the max-Z-below-zero "
                       "limit dropped 7 moves."),
    ((0, 0, 1), LEAD + SPINDLE % 1 + "."),
    ((2, 1, 40), LEAD + SPINDLE % 40 + "; and the max-depth-into-part limit dropped 1 moves; "
                 "and the max-Z-below-zero limit dropped 2 moves."),
    ((None, 5, None), LEAD + "the max-depth-into-part limit dropped 5 moves."),
])
def test_why_nothing(vt, counts, text):
    assert vt._why_nothing(*counts, Untouchable()) == text


# ---- column faces ------------------------------------------------------------------------------

class RayMesh:
    """A mesh stand-in: its ray query answers the given hits and records what it was asked."""

    def __init__(self, hits, normals=None):
        self.hits, self.normals, self.asked = hits, normals, []
        self.ray = types.SimpleNamespace(intersects_first=self._first)

    def _first(self, *, ray_origins, ray_directions):
        self.asked.append((np.array(ray_origins), np.array(ray_directions)))
        return self.hits

    @property
    def face_normals(self):
        if self.normals is None:
            raise AssertionError("face normals read")
        return self.normals


def test_column_faces_grid_layout_and_facing_test(vt):
    up, wall, at_eps, down = (0, 0, 1.0), (1.0, 0, 0.0), (0, 0.6, 1e-06), (0, 0, -1.0)
    just_up = (0, 0.6, float(np.nextafter(1e-06, 1.0)))
    mesh = RayMesh(np.array([0, 1, 2, 3, 4, -1]), np.array([up, wall, at_eps, down, just_up]))
    xs, ys = np.array([0.0, 1.0, 2.0]), np.array([10.0, 20.0])
    faces = vt._column_faces(mesh, xs, ys, 7)
    assert faces.shape == (2, 3) and faces.dtype.kind == "i"
    assert faces.tolist() == [[0, -1, -1], [-1, 4, -1]]
    (origins, directions), = mesh.asked
    gx, gy = np.meshgrid(xs, ys)
    assert origins.tolist() == np.column_stack((gx.ravel(), gy.ravel(), np.full(6, 7.0))).tolist()
    assert origins[3].tolist() == [0.0, 20.0, 7.0]  # row 1, column 0 is (xs[0], ys[1])
    assert directions.tolist() == [[0.0, 0.0, -1.0]] * 6


def test_column_faces_with_no_hit_never_reads_normals(vt):
    faces = vt._column_faces(RayMesh(np.full(4, -1)), [0.0, 1.0], [0.0, 1.0], 5.0)
    assert faces.tolist() == [[-1, -1], [-1, -1]]


def test_column_faces_refuses_a_ray_answer_of_the_wrong_length(vt):
    with pytest.raises(RuntimeError, match="^the ray query gave 3 answers for 4 rays"):
        vt._column_faces(RayMesh(np.zeros(3, int), np.array([(0, 0, 1.0)])), [0, 1], [0, 1], 5.0)


def test_column_faces_overhang_gives_the_upper_face(vt):
    shelf = trimesh.creation.box((2.0, 2.0, 1.0))
    shelf.apply_translation((1.0, 0.0, 9.5))        # top at Z 10 over X 0..2
    floor = trimesh.creation.box((6.0, 2.0, 1.0))
    floor.apply_translation((2.0, 0.0, -0.5))       # top at Z 0 over X -1..5
    mesh = trimesh.util.concatenate([shelf, floor])
    faces = vt._column_faces(mesh, np.array([0.5, 1.5, 3.0, 7.0]), np.array([0.25]), 20.0)
    assert faces.shape == (1, 4)
    top_z = mesh.triangles_center[:, 2]
    f = faces[0]
    assert f[3] == -1
    assert (mesh.face_normals[f[:3], 2] > 0.99).all()
    assert top_z[f[:3]].tolist() == [10.0, 10.0, 0.0]
