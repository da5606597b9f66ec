"""Whole-part planning: the direction set, the visibility owners and the clearance height."""
import math
import types

import numpy as np
import pytest
import trimesh

from quenvel.strategy._cancel import ToolpathCancelled

LIMIT_MSG = "whole-part tilt limit must be zero or more degrees"
SPACING_MSG = "whole-part direction spacing must be between 15 and 90 degrees"
LABEL = "Choosing whole-part directions"


# --- direction set --------------------------------------------------------------------------

DEFAULT_RINGS = [(45.0, 6), (90.0, 8)]


@pytest.mark.parametrize("args, rings", [
    ((0,), []),
    ((-0.0,), []),
    ((90,), DEFAULT_RINGS),
    ((120,), DEFAULT_RINGS),
    ((60,), [(30.0, 4), (60.0, 7)]),            # 360 sin 30 / 45 = 3.9999999999999996 -> 4
    ((10,), [(10.0, 4)]),                        # the floor of 4
    ((30, 15), [(15.0, 7), (30.0, 12)]),
    ((70, 30), [(23.333333333333332, 5), (46.666666666666664, 9), (70.0, 12)]),
    ((45, 90), [(45.0, 4)]),                     # ceil(2.83) = 3, raised to 4
    (("45", "15.0"), [(15.0, 7), (30.0, 12), (45.0, 17)]),
])
def test_direction_set_rings(vt, args, rings):
    got = vt.whole_part_orientations(*args)
    expected = [(0.0, 0.0)] + [(t, k * 360.0 / n) for t, n in rings for k in range(n)]
    assert [o.as_tuple() for o in got] == expected
    assert all(type(o).__name__ == "Orientation" and type(o.tilt_deg) is float
               and type(o.platter_deg) is float for o in got)


def test_default_directions_number_fifteen(vt):
    assert len(vt.whole_part_orientations(90.0)) == 15


@pytest.mark.parametrize("limit, spacing, msg", [
    (-1, 45.0, LIMIT_MSG),
    (math.nan, 45.0, LIMIT_MSG),
    (math.inf, 45.0, LIMIT_MSG),                 # refused before the clamp to 90
    (-math.inf, 45.0, LIMIT_MSG),
    (-1, 5.0, LIMIT_MSG),                        # both bad: the limit's message wins
    (45, 14.9, SPACING_MSG),
    (45, 90.5, SPACING_MSG),
    (45, math.nan, SPACING_MSG),
    (45, math.inf, SPACING_MSG),
    (0, 10.0, SPACING_MSG),                      # the spacing is tested even for a limit of 0
])
def test_direction_set_refusals(vt, limit, spacing, msg):
    with pytest.raises(ValueError) as err:
        vt.whole_part_orientations(limit, spacing)
    assert str(err.value) == msg


def test_direction_set_reads_both_settings_before_testing(vt):
    with pytest.raises(ValueError, match="could not convert string to float: 'wide'"):
        vt.whole_part_orientations(-1, "wide")


def test_direction_set_rings_through_ring(vt, monkeypatch):
    calls = []
    ring = vt.ring

    def recording(tilt, n):
        calls.append((tilt, n, type(tilt), type(n)))
        return ring(tilt, n)

    monkeypatch.setattr(vt, "ring", recording)
    vt.whole_part_orientations(90)
    assert calls == [(45.0, 6, float, int), (90.0, 8, float, int)]


# --- visibility owners ------------------------------------------------------------------------

class FakeMesh:
    """A mesh seen through what the visibility owners read; its ray query records each call and
    answers from `answer(origins, directions)` (every ray sees its own face by default)."""

    def __init__(self, centres, normals, extents=(3.0, 4.0, 12.0), answer=None, log=None):
        self.triangles_center = np.asarray(centres, dtype=float).reshape(-1, 3)
        self.face_normals = np.asarray(normals, dtype=float).reshape(-1, 3)
        self.extents = np.asarray(extents, dtype=float)
        self.faces = np.zeros((len(self.face_normals), 3), dtype=np.int64)
        self.calls = []
        self.log = log if log is not None else []
        self.answer = answer
        self.ray = types.SimpleNamespace(intersects_first=self._first)

    def _first(self, *args, **kw):
        assert not kw
        origins, directions = args
        self.calls.append((origins.copy(), directions.copy()))
        self.log.append(("rays", len(origins)))
        if self.answer is not None:
            return self.answer(origins, directions)
        # the face whose centre the ray aims at
        return [int(np.argmin(np.linalg.norm(self.triangles_center - (o + 14.0 * d), axis=1)))
                for o, d in zip(origins, directions)]


def O(vt, tilt, platter):
    return vt.Orientation(float(tilt), float(platter))


@pytest.fixture
def recorded(vt, monkeypatch):
    """The progress and cancellation calls, in order."""
    log = []
    monkeypatch.setattr(vt, "check_cancel", lambda *a: log.append(("cancel",) + a))
    monkeypatch.setattr(vt, "report_progress", lambda *a: log.append(("progress",) + a))
    return log


def test_owners_progress_cancel_and_rays_in_order(vt, recorded):
    # face 0 faces up, face 1 faces +Y, face 2 faces down
    mesh = FakeMesh([(0, 0, 1), (0, 2, 0), (0, 0, -1)], [(0, 0, 1), (0, 1, 0), (0, 0, -1)],
                    log=recorded)
    dirs = [O(vt, 0, 0), O(vt, 0, 0), O(vt, 90, 0)]
    owners = vt.visible_face_owners(mesh, dirs)
    assert owners.tolist() == [0, 2, -1] and owners.dtype == np.int64
    assert recorded == [
        ("cancel",), ("progress", LABEL, 0, 3), ("rays", 1),
        ("cancel",), ("progress", LABEL, 1, 3),              # improves nothing: no ray query
        ("cancel",), ("progress", LABEL, 2, 3), ("rays", 1),
    ]
    distance = math.sqrt(3.0 ** 2 + 4.0 ** 2 + 12.0 ** 2) + 1.0   # 14.0
    (o0, d0), (o2, d2) = mesh.calls
    assert o0.tolist() == [[0.0, 0.0, 1.0 + distance]] and d0.tolist() == [[0.0, 0.0, -1.0]]
    axis = vt._rotation(90.0, 0.0)[2]
    assert o2.tolist() == [(np.array([0.0, 2.0, 0.0]) + axis * distance).tolist()]
    assert d2.tolist() == [(-axis).tolist()]


@pytest.mark.parametrize("tilt, platter, name, shown", [
    (math.nan, 0.0, "orientations[1].tilt_deg", "nan"),
    (0.0, math.inf, "orientations[1].platter_deg", "inf"),
])
def test_owners_refuse_a_direction_that_is_not_finite(vt, tilt, platter, name, shown):
    mesh = FakeMesh([(0, 0, 1)], [(0, 0, 1)])
    with pytest.raises(ValueError) as err:
        vt.visible_face_owners(mesh, [O(vt, 0, 0), O(vt, tilt, platter)])
    assert str(err.value) == f"{name} must be a finite number, got {shown}"


def test_owners_without_directions(vt, recorded):
    mesh = FakeMesh([(0, 0, 0)] * 2, [(0, 0, 1)] * 2)
    assert vt.visible_face_owners(mesh, []).tolist() == [-1, -1]
    assert recorded == [] and mesh.calls == []


def test_owners_cancelled_between_directions(vt, monkeypatch):
    polls = []

    def check_cancel():
        polls.append(1)
        if len(polls) == 2:
            raise ToolpathCancelled("cancelled by the user")

    monkeypatch.setattr(vt, "check_cancel", check_cancel)
    mesh = FakeMesh([(0, 0, 1)], [(0, 0, 1)])
    with pytest.raises(ToolpathCancelled):
        vt.visible_face_owners(mesh, [O(vt, 0, 0), O(vt, 0, 0), O(vt, 0, 0)])
    assert len(polls) == 2 and len(mesh.calls) == 1


@pytest.mark.parametrize("gain, owner", [
    (0.0, 0),       # an exact tie keeps the earlier direction
    (5e-10, 0),     # a later direction must beat the standing best by more than 1e-09
    (2e-9, 1),
])
def test_owners_near_ties_keep_the_earlier_direction(vt, gain, owner):
    # scored 0.5 by the top-down pose and 0.5 + gain (+ cos 90 * 0.5) by the pose at tilt 90
    mesh = FakeMesh([(0, 0, 0)], [(0.0, 0.5 + gain, 0.5)])
    assert vt.visible_face_owners(mesh, [O(vt, 0, 0), O(vt, 90, 0)]).tolist() == [owner]


@pytest.mark.parametrize("score, owner", [(1e-06, -1), (1e-06 + 5e-10, -1), (1e-06 + 2e-9, 0)])
def test_owners_start_from_a_best_of_1e_06(vt, score, owner):
    mesh = FakeMesh([(0, 0, 0)], [(0.0, 0.0, score)])
    assert vt.visible_face_owners(mesh, [O(vt, 0, 0)]).tolist() == [owner]


def test_owners_blocked_or_missed_rays_leave_a_face_out(vt):
    # face 0's ray meets face 1 first, face 1's ray meets nothing, face 2's its own face
    mesh = FakeMesh([(0, 0, 0)] * 3, [(0, 0, 1)] * 3, answer=lambda o, d: np.array([1, -1, 2]))
    assert vt.visible_face_owners(mesh, [O(vt, 0, 0)]).tolist() == [-1, -1, 0]


def test_owners_refuse_a_ray_answer_of_the_wrong_length(vt):
    mesh = FakeMesh([(0, 0, 0)] * 2, [(0, 0, 1)] * 2, answer=lambda o, d: [0])
    with pytest.raises(RuntimeError) as err:
        vt.visible_face_owners(mesh, [O(vt, 0, 0)])
    assert str(err.value) == "the ray query gave 1 answers for 2 rays; it must give one per ray"


@pytest.fixture
def overhang():
    """A roof 2 mm thick from Z 20 to 22 over X -20..20, Y -20..10, and under it, at Z 0, a
    small upward-facing floor triangle (the last face) that the roof hides from above but that
    a pose tilted towards +Y sees through the open side."""
    roof = trimesh.creation.box((40.0, 30.0, 2.0))
    roof.apply_translation((0.0, -5.0, 21.0))
    floor = trimesh.Trimesh(vertices=[(14, -1, 0), (16, -1, 0), (15, 1, 0)], faces=[(0, 1, 2)],
                            process=False)
    return trimesh.util.concatenate([roof, floor])


def test_overhang_face_goes_to_a_tilted_direction(vt, overhang):
    dirs = vt.whole_part_orientations(90)
    owners = vt.visible_face_owners(overhang, dirs)
    assert dirs[owners[-1]].as_tuple() == (45.0, 0.0)
    # the roof's underside faces no direction by more than 1e-06
    down = np.flatnonzero(overhang.face_normals[:, 2] < -0.5)
    assert len(down) == 2 and (owners[down] == -1).all()
    # the roof's top goes to the top-down pose, which faces it squarely and sees it
    up = np.flatnonzero(overhang.face_normals[:-1, 2] > 0.5)
    assert (owners[up] == 0).all()


def test_overhang_face_stays_unowned_from_above_alone(vt, overhang):
    assert vt.visible_face_owners(overhang, [O(vt, 0, 0)])[-1] == -1


# --- clearance height ---------------------------------------------------------------------------

CUBE = trimesh.creation.box((20.0, 20.0, 20.0))
BOX_BLANK = {"kind": "box", "x": 40.0, "y": 40.0, "z": 30.0}


@pytest.mark.parametrize("stock, offset, radius, safe_z, height", [
    (None, (0, 0, 0), None, None, 26.434366611761334),    # farthest vertex 70.43436661176133
    (BOX_BLANK, (0, 0, 0), 60, None, 9.91066678319271),   # the blank's top corners win
    (BOX_BLANK, (0, 0, 0), 100, None, 37.35977729862789),  # the rim, 111.35977729862789, wins
    (BOX_BLANK, (0, 0, 0), 60, 50, 50.0),
    (None, (0, 0, -30), None, None, 5.0),                  # the rim (49.0) wins, then the floor
    (None, (0, 0, -30), 0, 0, 5.0),
    ({"kind": "round", "diameter": 40.0, "length": 30.0}, (0, 0, 0), 60, None,
     9.91066678319271),                                    # a bar's corners are its square's
    (None, (0, 0, 0), None, -math.inf, 26.434366611761334),
])
def test_clearance_worked_examples(vt, stock, offset, radius, safe_z, height):
    got = vt.whole_part_clearance(CUBE, stock, 49.0, offset, radius, safe_z)
    assert type(got) is float and got == height


@pytest.mark.parametrize("change, name, shown", [
    ({"face_to_pivot": math.nan}, "face_to_pivot", "nan"),
    ({"fixture_radius": math.inf}, "fixture_radius", "inf"),
    ({"safe_z": np.float64(np.nan)}, "safe_z", "np.float64(nan)"),
    ({"safe_z": "nan"}, "safe_z", "'nan'"),
    ({"part_offset": (0.0, math.inf, 0.0)}, "part_offset[1]", "inf"),
    ({"stock": dict(BOX_BLANK, y=math.nan)}, "stock['y']", "nan"),
    ({"stock": dict(BOX_BLANK, z=math.inf)}, "stock['z']", "inf"),
    ({"stock": {"kind": "round", "diameter": math.nan, "length": 30.0}}, "stock['diameter']",
     "nan"),
])
def test_clearance_refuses_settings_that_are_not_finite(vt, change, name, shown):
    kw = dict(mesh=CUBE, stock=BOX_BLANK, face_to_pivot=49.0, part_offset=(0, 0, 0),
              fixture_radius=60.0, safe_z=None)
    kw.update(change)
    with pytest.raises(ValueError) as err:
        vt.whole_part_clearance(**kw)
    assert str(err.value) == f"{name} must be a finite number, got {shown}"


class Seated:
    def __init__(self, vertices):
        self.vertices = vertices


def test_clearance_measures_what_seating_gives(vt, monkeypatch):
    calls = []
    box = (-5.0, -6.0, -3.0, 5.0, 6.0, 0.0)

    def seat_part(*args, **kw):
        calls.append((args, kw))
        return Seated([[0.0, 0.0, 1.0]]), np.array([0.0, 0.0, -10.0]), box

    monkeypatch.setattr(vt, "seat_part", seat_part)
    mesh, stock, offset = object(), {"kind": "box"}, [1, 2, 3]
    got = vt.whole_part_clearance(mesh, stock, 7, offset, None, None)
    assert calls == [((mesh, stock, 7, offset), {})] and calls[0][0][3] is offset
    # the vertex is 11 from the pivot, the top corners sqrt(161), the rim 7
    assert got == -10.0 + math.sqrt(25 + 36 + 100) + 5.0


def test_clearance_refuses_a_seated_part_that_is_not_a_number(vt, monkeypatch):
    monkeypatch.setattr(vt, "seat_part", lambda *a: (
        Seated([[0.0, 0.0, 1.0], [math.nan, 0.0, 0.0]]), np.array([0.0, 0.0, -10.0]), None))
    with pytest.raises(RuntimeError) as err:
        vt.whole_part_clearance(CUBE, None, 49.0, (0, 0, 0), None, 80.0)
    assert str(err.value) == ("the seated part gave a point that is not a number, so it has no "
                              "clearance height")


def test_clearance_of_a_seated_part_without_points(vt, monkeypatch):
    monkeypatch.setattr(vt, "seat_part", lambda *a: (
        Seated(np.zeros((0, 3))), np.array([0.0, 0.0, -10.0]), None))
    with pytest.raises(ValueError, match="zero-size array to reduction operation maximum"):
        vt.whole_part_clearance(CUBE, None, 49.0, (0, 0, 0), None, None)
