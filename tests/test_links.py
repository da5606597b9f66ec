"""The approach test and the whole-part links, called as the host calls them."""
import math
import types

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quenvel.toolpath.types import MoveType, Segment, Toolpath

R, F = MoveType.RAPID, MoveType.FEED
CLEAR = 40.0


def seg(x, y, z, move=F, pose=(0.0, 0.0), verified=False):
    """A move cut in pose (tilt, platter): b_deg the tilt, c_deg the platter angle."""
    return Segment(x, y, z, pose[1], move, b_deg=pose[0], clearance_verified=verified)


def row(s):
    return (s.x, s.y, s.z, s.b_deg, s.c_deg, "R" if s.move == R else "F")


def linked(vt, segs, clearance=CLEAR, ids=None):
    tp = Toolpath(segs, "T1", "vardo_trunnion")
    assert vt.whole_part_links(tp, clearance, ids) is tp
    return tp


def L(x, y, b, c):
    """A link move's row."""
    return (x, y, CLEAR, b, c, "R")


# --- the approach test ------------------------------------------------------------------------

# (the rapid at (1, 2, 5) verified?, exempt?, the next move or None, an approach?)
APPROACH_CASES = [
    (False, False, (1.0, 2.0, 4.999, F), True),
    (False, False, (1.0, 2.0, 5.0 - 1e-10, F), False),
    (False, False, (1.0, 2.0, 5.0, F), False),
    (False, False, (1.0, 2.0, 6.0, F), False),
    (False, False, (1.0 + 2e-9, 2.0, 4.0, F), False),
    (False, False, (1.0, 2.0 - 2e-9, 4.0, F), False),
    (False, False, (1.0 + 5e-10, 2.0 - 5e-10, 4.0, F), True),
    (False, False, (1.0, 2.0, 4.0, R), False),
    (False, False, None, False),
    (True, False, (1.0, 2.0, 4.0, F), False),     # verified: raised unless exempt
    (True, True, (1.0, 2.0, 4.0, F), True),
    (False, True, (1.0, 2.0, 4.0, F), True),
    (True, True, (1.0, 2.0, 6.0, F), False),      # exempt but not of approach shape
]


@pytest.mark.parametrize("verified, exempt, nxt, approach", APPROACH_CASES)
def test_approach_test_and_what_links_keep(vt, verified, exempt, nxt, approach):
    rapid = seg(1.0, 2.0, 5.0, R, verified=verified)
    following = [] if nxt is None else [seg(*nxt[:3], nxt[3])]
    ids = frozenset({id(rapid)}) if exempt else frozenset()
    assert vt._is_approach(rapid, following[0] if following else None, ids) is approach
    linked(vt, [rapid] + following, ids=ids)
    assert rapid.z == (5.0 if approach else CLEAR)


def test_approach_exemption_goes_by_identity(vt):
    rapid = seg(1.0, 2.0, 5.0, R, verified=True)
    twin = seg(1.0, 2.0, 5.0, R, verified=True)
    cut = seg(1.0, 2.0, 4.0)
    assert vt._is_approach(rapid, cut) is False                       # the flag alone: raised
    assert vt._is_approach(rapid, cut, frozenset({id(twin)})) is False  # an equal copy's id
    assert vt._is_approach(rapid, cut, frozenset({id(rapid)})) is True
    # links: only the rapid whose identity is listed keeps its height
    cut2 = seg(1.0, 2.0, 4.0)
    linked(vt, [rapid, cut, twin, cut2], ids=[id(twin)])
    assert (rapid.z, twin.z) == (CLEAR, 5.0)


@pytest.mark.parametrize("ids", [None, [], set(), frozenset()])
def test_no_identities_leave_only_unverified_approaches(vt, ids):
    verified = seg(1.0, 2.0, 5.0, R, verified=True)
    plain = seg(3.0, 2.0, 5.0, R)
    linked(vt, [verified, seg(1.0, 2.0, 4.0), plain, seg(3.0, 2.0, 4.0)], ids=ids)
    assert (verified.z, plain.z) == (CLEAR, 5.0)


def test_approach_test_refuses_a_position_that_is_not_finite(vt):
    with pytest.raises(RuntimeError) as err:
        vt._is_approach(seg(1.0, 2.0, 5.0, R), seg(math.nan, 2.0, 4.0))
    assert str(err.value) == ("the toolpath gave the move after a rapid with x = nan; every "
                              "coordinate of a move must be a finite number")


# --- links -----------------------------------------------------------------------------------

def test_empty_toolpath(vt):
    tp = linked(vt, [])
    assert [row(s) for s in tp.segments] == [L(0.0, 0.0, 0.0, 0.0)] * 3
    assert tp.required_safe_z == CLEAR


def test_one_pose_at_zero(vt):
    moves = [seg(1.0, 2.0, 5.0, R), seg(3.0, 4.0, -1.0), seg(5.0, 4.0, -1.0),
             seg(5.0, 4.0, 60.0, R)]
    tp = linked(vt, list(moves))
    assert [row(s) for s in tp.segments] == [
        L(0.0, 0.0, 0.0, 0.0),
        (1.0, 2.0, CLEAR, 0.0, 0.0, "R"),       # not an approach: raised
        (3.0, 4.0, -1.0, 0.0, 0.0, "F"),        # cutting moves below the clearance stay
        (5.0, 4.0, -1.0, 0.0, 0.0, "F"),
        (5.0, 4.0, 60.0, 0.0, 0.0, "R"),        # above the clearance: never lowered
        L(5.0, 4.0, 0.0, 0.0),
        L(5.0, 4.0, 0.0, 0.0),
    ]
    assert tp.segments[1:5] == moves and all(a is b for a, b in zip(tp.segments[1:5], moves))


def test_two_poses(vt):
    a, b = (35.0, 0.0), (35.0, 90.0)
    moves = [seg(1.0, 1.0, 3.0, R, a), seg(1.0, 1.0, -2.0, pose=a), seg(2.0, 1.0, -2.0, pose=a),
             seg(5.0, 5.0, 3.0, R, b), seg(5.0, 5.0, -1.0, pose=b)]
    tp = linked(vt, moves)
    assert [row(s) for s in tp.segments] == [
        L(0.0, 0.0, 0.0, 0.0),                  # start
        L(0.0, 0.0, 0.0, 0.0),                  # retract at X0 Y0
        L(0.0, 0.0, 35.0, 0.0),                 # index there
        L(1.0, 1.0, 35.0, 0.0),                 # traverse to the first move
        (1.0, 1.0, 3.0, 35.0, 0.0, "R"),        # its own approach
        (1.0, 1.0, -2.0, 35.0, 0.0, "F"),
        (2.0, 1.0, -2.0, 35.0, 0.0, "F"),
        L(2.0, 1.0, 35.0, 0.0),                 # retract above the last move of the pose
        L(2.0, 1.0, 35.0, 90.0),                # index
        L(5.0, 5.0, 35.0, 90.0),                # traverse
        (5.0, 5.0, 3.0, 35.0, 90.0, "R"),
        (5.0, 5.0, -1.0, 35.0, 90.0, "F"),
        L(5.0, 5.0, 35.0, 90.0),                # final retract
        L(5.0, 5.0, 0.0, 0.0),                  # home
    ]


@pytest.mark.parametrize("second, changes", [
    ((35.0, 0.0), False),
    ((35, 0), False),                            # 35 and 35.0 are equal
    ((math.nextafter(35.0, 36.0), 0.0), True),   # the last bit counts
    ((35.0, -0.0), False),
])
def test_pose_changes_by_exact_equality(vt, second, changes):
    first = seg(1.0, 1.0, -1.0, pose=(35.0, 0.0))
    tp = linked(vt, [first, seg(2.0, 1.0, -1.0, pose=second)])
    assert len(tp.segments) == 4 + 2 + 2 + (3 if changes else 0)


def test_no_approach_across_a_pose_change(vt):
    # the rapid's shape matches the next pose's first cut, but on the machine the retract, index
    # and traverse come between them: left low it would travel at Z 3 in the old pose
    last = seg(5.0, 5.0, 3.0, R, (35.0, 0.0))
    tp = linked(vt, [seg(5.0, 5.0, -1.0, pose=(35.0, 0.0)), last,
                     seg(5.0, 5.0, 2.0, pose=(35.0, 90.0))])
    assert last.z == CLEAR
    assert tp.segments[5] is last and [row(s) for s in tp.segments[6:9]] == [
        L(5.0, 5.0, 35.0, 0.0), L(5.0, 5.0, 35.0, 90.0), L(5.0, 5.0, 35.0, 90.0)]


def test_the_last_rapid_is_raised(vt):
    last = seg(5.0, 5.0, 3.0, R)
    linked(vt, [seg(5.0, 5.0, 2.0), last])
    assert last.z == CLEAR


@pytest.mark.parametrize("z, clearance, wanted, kind", [
    (10, CLEAR, CLEAR, "clearance"),
    (40, CLEAR, 40.0, float),                # a tie: the segment's own Z, as a float
    (50, CLEAR, 50.0, float),
    (10, np.float64(40.0), 40.0, "clearance"),
    (10, 40, 40, "clearance"),
])
def test_raised_rapids_and_the_clearance_object(vt, z, clearance, wanted, kind):
    rapid = seg(1.0, 1.0, z, R)
    tp = linked(vt, [rapid], clearance)
    assert rapid.z == wanted
    assert (rapid.z is clearance) if kind == "clearance" else type(rapid.z) is kind
    assert tp.required_safe_z is clearance
    assert all(s.z is clearance for s in tp.segments if s is not rapid)


def test_the_old_segment_list_is_left_as_it_was(vt):
    moves = [seg(1.0, 1.0, 3.0, R), seg(2.0, 1.0, -1.0)]
    old = list(moves)
    tp = Toolpath(moves, "T1", "vardo_trunnion")
    vt.whole_part_links(tp, CLEAR)
    assert tp.segments is not moves and moves == old and len(moves) == 2
    assert moves[0].z == CLEAR                  # raised in place


def test_link_moves_are_built_with_the_keywords(vt, monkeypatch):
    calls = []

    def recording(*args, **kw):
        calls.append((args, list(kw), kw["move"]))
        return Segment(*args, **kw)

    monkeypatch.setattr(vt, "Segment", recording)
    linked(vt, [seg(1.0, 1.0, -1.0, pose=(35.0, 0.0))])
    assert len(calls) == 6
    assert all(len(a) == 3 and kw == ["c_deg", "b_deg", "move"] and m is R for a, kw, m in calls)


def test_links_ask_the_approach_test_by_name(vt, monkeypatch):
    asked = []

    def is_approach(s, nxt, ids):
        asked.append((s, nxt, ids))
        return True

    monkeypatch.setattr(vt, "_is_approach", is_approach)
    a = [seg(1.0, 1.0, 3.0, R, (35.0, 0.0)), seg(2.0, 1.0, 3.0, R, (35.0, 0.0))]
    b = seg(9.0, 9.0, -1.0, pose=(0.0, 0.0))
    linked(vt, a + [b], ids=[id(a[0]), id(a[0])])
    # the rapid that ends a pose is asked with no next move: the next pose's cut does not follow it
    assert [(s, nxt) for s, nxt, _ in asked] == [(a[0], a[1]), (a[1], None)]
    assert all(ids == frozenset({id(a[0])}) and type(ids) is frozenset for _, _, ids in asked)
    assert a[0].z == 3.0 and a[1].z == 3.0


class Broken:
    """A move without the pose fields."""
    x = y = z = 0.0
    move = F


@pytest.mark.parametrize("make_fail", ["missing field", "failing Segment"])
def test_a_failure_leaves_the_toolpath_as_it_was(vt, monkeypatch, make_fail):
    first = seg(1.0, 1.0, 3.0, R)
    moves = [first, seg(2.0, 1.0, -1.0, pose=(35.0, 0.0))]
    if make_fail == "missing field":
        moves.append(Broken())
    else:
        made = []

        def failing(*a, **kw):
            made.append(1)
            if len(made) == 3:
                raise RuntimeError("no more moves")
            return Segment(*a, **kw)

        monkeypatch.setattr(vt, "Segment", failing)
    tp = Toolpath(moves, "T1", "vardo_trunnion")
    tp.required_safe_z = "before"
    with pytest.raises((AttributeError, RuntimeError)):
        vt.whole_part_links(tp, CLEAR)
    assert tp.segments is moves and len(moves) == (3 if make_fail == "missing field" else 2)
    assert tp.required_safe_z == "before"
    assert first.z == CLEAR                     # raised before the failure: stays raised


@pytest.mark.parametrize("clearance, shown", [
    (math.nan, "nan"), (math.inf, "inf"), (-math.inf, "-inf"), (None, "None"),
    ("40", "'40'"), (np.float64("nan"), "np.float64(nan)"),
])
def test_clearance_must_be_a_finite_number(vt, clearance, shown):
    moves = [seg(1.0, 1.0, 3.0, R)]
    tp = Toolpath(moves, "T1", "vardo_trunnion")
    with pytest.raises(ValueError) as err:
        vt.whole_part_links(tp, clearance)
    assert str(err.value) == f"clearance must be a finite number, got {shown}"
    assert tp.segments is moves and moves[0].z == 3.0 and not hasattr(tp, "required_safe_z")


@pytest.mark.parametrize("moves, field, value", [
    ([seg(1.0, 1.0, -1.0), seg(math.nan, 1.0, -1.0)], "x", math.nan),     # the final retract's
    ([seg(1.0, 1.0, -1.0), seg(2.0, math.inf, -1.0, pose=(35.0, 0.0))], "y", math.inf),  # traverse
    ([seg(1.0, 1.0, -1.0), seg(2.0, 1.0, -math.inf, R)], "z", -math.inf),  # a rapid
    ([seg(1.0, 1.0, 3.0, R), seg(1.0, 1.0, math.nan)], "z", math.nan),     # the move after it
])
def test_a_position_the_links_read_must_be_finite(vt, moves, field, value):
    tp = Toolpath(list(moves), "T1", "vardo_trunnion")
    with pytest.raises(RuntimeError) as err:
        vt.whole_part_links(tp, CLEAR)
    assert str(err.value) == (f"the toolpath gave a move at index 1 with {field} = {value!r}; "
                              "every coordinate of a move must be a finite number")
    assert tp.segments == moves


def test_a_position_nobody_reads_passes(vt):
    odd = seg(math.nan, math.inf, math.nan)
    tp = linked(vt, [seg(1.0, 1.0, -1.0), odd, seg(2.0, 1.0, -1.0)])
    assert tp.segments[2] is odd and math.isnan(odd.z)


# --- property -----------------------------------------------------------------------------------

POSES = [(0.0, 0.0), (0, 0), (35.0, 0.0), (35.0, 90.0), (90.0, 45.0)]
coords = st.one_of(st.sampled_from([0.0, 1.0, 2.0]),
                   st.floats(-500.0, 500.0, allow_nan=False, allow_infinity=False))
moves = st.lists(st.tuples(
    coords, coords, coords,
    st.sampled_from([R, F]),
    st.one_of(st.sampled_from(POSES),
              st.tuples(st.floats(-120.0, 120.0), st.floats(-720.0, 720.0))),
    st.booleans(),          # clearance_verified
    st.booleans(),          # exempt by identity
), max_size=25)


def approach_shape(s, nxt):
    return (nxt is not None and nxt.move == F and abs(nxt.x - s.x) <= 1e-9
            and abs(nxt.y - s.y) <= 1e-9 and nxt.z < s.z - 1e-9)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(moves, st.floats(-50.0, 200.0))
def test_linked_programs_are_runnable(vt, spec, clearance):
    segs = [seg(x, y, z, m, pose, verified) for x, y, z, m, pose, verified, _ in spec]
    exempt = [id(s) for s, item in zip(segs, spec) if item[6]]
    before = [row(s) for s in segs]
    out = linked(vt, list(segs), clearance, exempt).segments

    def pose(s):
        return (s.b_deg, s.c_deg)

    # opens at X0 Y0 with both rotaries at 0; closes with a retract and both rotaries at 0
    assert row(out[0]) == (0.0, 0.0, clearance, 0.0, 0.0, "R")
    last = segs[-1] if segs else out[0]
    assert row(out[-2]) == (last.x, last.y, clearance, last.b_deg, last.c_deg, "R")
    assert row(out[-1]) == (last.x, last.y, clearance, 0.0, 0.0, "R")
    # every input move once, in order, as the same object
    mine = {id(s) for s in segs}
    assert [s for s in out if id(s) in mine] == segs
    assert all(a is b for a, b in zip([s for s in out if id(s) in mine], segs))
    # every pose change: a retract above the previous move, then an index at the same X and Y
    for j in range(1, len(out)):
        if pose(out[j]) != pose(out[j - 1]):
            retract, index = out[j - 1], out[j]
            assert id(retract) not in mine and id(index) not in mine
            assert retract.z == clearance and index.z == clearance
            assert (retract.x, retract.y) == (index.x, index.y)
            assert j >= 2 and (retract.x, retract.y) == (out[j - 2].x, out[j - 2].y)
            assert pose(retract) == pose(out[j - 2])
    for i, (s, was) in enumerate(zip(segs, before)):
        if s.move == F:
            assert row(s) == was                        # cutting moves never change
            continue
        assert s.z >= was[2]                            # rapids are never lowered
        assert row(s)[:2] == was[:2] and row(s)[3:] == was[3:]
        if s.z < clearance:                             # below the clearance: an approach
            nxt = segs[i + 1] if i + 1 < len(segs) else None
            assert approach_shape(s, nxt) and (not s.clearance_verified or id(s) in exempt)
            assert s.z == was[2]
