"""The Orientation record: one indexed pose, tilt_deg then platter_deg."""
import operator

import pytest


def test_fields_by_position_or_name(vt):
    by_position = vt.Orientation(35.0, 90.0)
    by_name = vt.Orientation(platter_deg=90.0, tilt_deg=35.0)
    assert (by_position.tilt_deg, by_position.platter_deg) == (35.0, 90.0)
    assert by_position.as_tuple() == (35.0, 90.0) and type(by_position.as_tuple()) is tuple
    assert by_name == by_position
    assert repr(by_position) == "Orientation(tilt_deg=35.0, platter_deg=90.0)"


@pytest.mark.parametrize("a, b, equal", [
    ((0, 0), (0.0, 0.0), True),
    ((35.0, 90.0), (35.0, 90.0), True),
    ((35.0, 90.0), (90.0, 35.0), False),   # tilt and platter are not interchangeable
    ((35.0, 90.0), (35.0, 90.5), False),
    ((35.0, 90.0), (35.5, 90.0), False),
])
def test_equality_compares_both_fields(vt, a, b, equal):
    assert (vt.Orientation(*a) == vt.Orientation(*b)) is equal
    assert (vt.Orientation(*a) != vt.Orientation(*b)) is (not equal)


@pytest.mark.parametrize("other", [(35.0, 90.0), [35.0, 90.0], None, 35.0])
def test_never_equal_to_anything_but_an_orientation(vt, other):
    o = vt.Orientation(35.0, 90.0)
    assert (o == other) is False and (o != other) is True


@pytest.mark.parametrize("use", [
    pytest.param(hash, id="hash"),
    pytest.param(lambda o: {o}, id="set-member"),
    pytest.param(lambda o: {o: 1}, id="dict-key"),
])
def test_not_hashable(vt, use):
    with pytest.raises(TypeError):
        use(vt.Orientation(0.0, 0.0))


@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge,
                                lambda a, b: sorted([b, a])])
def test_no_ordering(vt, op):
    with pytest.raises(TypeError):
        op(vt.Orientation(0.0, 0.0), vt.Orientation(35.0, 0.0))


def test_mutable(vt):
    o = vt.Orientation(35.0, 90.0)
    o.tilt_deg = -20.0
    o.platter_deg = 180.0
    assert o.as_tuple() == (-20.0, 180.0)
    assert o == vt.Orientation(-20.0, 180.0)
    assert repr(o) == "Orientation(tilt_deg=-20.0, platter_deg=180.0)"


def test_stores_what_it_is_given(vt):
    tilt, platter = "35", [90]
    o = vt.Orientation(tilt, platter)
    assert o.tilt_deg is tilt and o.platter_deg is platter
    got = o.as_tuple()
    assert got[0] is tilt and got[1] is platter
    assert repr(o) == "Orientation(tilt_deg='35', platter_deg=[90])"
    ints = vt.Orientation(0, 0)
    assert type(ints.tilt_deg) is int and type(ints.platter_deg) is int


@pytest.mark.parametrize("args, kwargs", [
    ((35.0,), {}),
    ((), {}),
    ((), {"tilt_deg": 35.0}),
    ((35.0, 90.0, 0.0), {}),
    ((35.0,), {"tilt_deg": 35.0}),
    ((35.0, 90.0), {"roll_deg": 0.0}),
])
def test_both_fields_required_and_nothing_else(vt, args, kwargs):
    with pytest.raises(TypeError):
        vt.Orientation(*args, **kwargs)


def test_a_plain_record(vt):
    assert vt.Orientation.__bases__ == (object,)
    assert vt.Orientation.__name__ == "Orientation"
    assert vt.Orientation.__module__ == "vardo_trunnion"
