"""Setup geometry: stock height, the part-fits refusal, the automatic blank, seating and the work
datum, orientation sets, the pose rotation and transform, and face ownership."""
import math
import types

import numpy as np
import pytest
import trimesh

import quenvel.stock.sizing as sizing
import quenvel.trunnion as host_trunnion


def box_part(lo, hi):
    """A box mesh with the given bounds."""
    lo, hi = np.asarray(lo, dtype=float), np.asarray(hi, dtype=float)
    mesh = trimesh.creation.box(extents=hi - lo)
    mesh.apply_translation((lo + hi) / 2.0)
    return mesh


@pytest.fixture
def tall_part():
    """40 mm tall, standing 5 mm above the part origin, so height and top differ."""
    return box_part((-10, -10, 5), (10, 10, 45))


@pytest.fixture
def part():
    """Bounds (-10, -20, 5) to (30, 40, 25): footprint centred on (10, 10)."""
    return box_part((-10, -20, 5), (30, 40, 25))


class Normals:
    """A mesh seen only through its face normals."""

    def __init__(self, normals):
        self.face_normals = np.asarray(normals, dtype=float).reshape(-1, 3)


SIX_NORMALS = [(0, 0, 1), (0, 1, 0), (1, 0, 0), (0, -1, 0), (-1, 0, 0), (0, 0, -1)]


class Kind:
    """A kind whose text form is what counts."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


# --- stock height ---------------------------------------------------------------------------

@pytest.mark.parametrize("stock, height", [
    (None, 0.0),
    ({}, 0.0),
    ("", 0.0),
    (0, 0.0),
    ({"z": 40}, 40.0),
    ({"kind": "box", "z": 30, "length": 99}, 30.0),
    ({"kind": "round", "length": 50, "diameter": 30}, 50.0),
    ({"kind": "round", "z": 30}, 0.0),                          # a bar's height is its length
    ({"kind": "Round", "length": 50, "diameter": 30}, 0.0),     # letter case counts: a box
    ({"kind": "Round", "length": 50, "z": 12}, 12.0),
    ({"kind": "\ud800", "z": 5}, 5.0),                         # any text that is not "round"
    ({"kind": None, "z": 7}, 7.0),                               # "None" is not "round"
    ({"kind": Kind("round"), "length": 25}, 25.0),              # compared through its text
    ({"kind": "cylinder", "z": 3, "length": 8}, 3.0),
    ({"z": "42.5"}, 42.5),
    ({"z": None}, 0.0),
    ({"z": ""}, 0.0),
    ({"z": 0}, 0.0),
    ({"z": -5}, -5.0),
    ({"kind": "round", "length": "1e1"}, 10.0),
])
def test_stock_height(vt, stock, height):
    got = vt.stock_height(stock)
    assert got == height and type(got) is float


# --- shortfall and the part-fits refusal ----------------------------------------------------

@pytest.mark.parametrize("stock, offset, short", [
    (None, (0.0, 0.0, 0.0), 0.0),
    ({}, (0.0, 0.0, 50.0), 0.0),
    ({"z": 40}, (0.0, 0.0, 0.0), 0.0),
    ({"z": 50}, (0.0, 0.0, 0.0), 0.0),                 # never negative
    ({"z": 30}, (0.0, 0.0, -10.0), 0.0),                # the offset lowers the part
    ({"z": 40}, (0.0, 0.0, 5.0), 5.0),
    ({"z": 40}, (None, "x", "5"), 5.0),                 # only the Z is read, as a float
    ({"z": 35}, [0, 0, 0], 5.0),
    ({"kind": "round", "length": 30, "diameter": 50}, (0.0, 0.0, 0.0), 10.0),
    ({"z": 0}, (0.0, 0.0, 0.0), 0.0),                   # no height: the check is off
    ({"z": -5}, (0.0, 0.0, 0.0), 0.0),
    (None, (0.0, 0.0), 0.0),                            # no blank: the offset is never read
])
def test_stock_shortfall(vt, tall_part, stock, offset, short):
    got = vt.stock_shortfall(tall_part, stock, offset)
    assert got == pytest.approx(short, abs=1e-9) and type(got) is float


def test_stock_shortfall_default_offset(vt, tall_part):
    assert vt.stock_shortfall(tall_part, {"z": 39.5}) == pytest.approx(0.5)


@pytest.mark.parametrize("stock, offset", [
    (None, (0.0, 0.0, 0.0)),
    ({}, (0.0, 0.0, 0.0)),
    ({"z": 40}, (0.0, 0.0, 0.0)),
    ({"z": 40 - 5e-07}, (0.0, 0.0, 0.0)),              # within 1e-06 mm
    ({"z": 30}, (0.0, 0.0, -10.0)),
    ({"z": -5}, (0.0, 0.0, 0.0)),
])
def test_require_part_fits_passes(vt, tall_part, stock, offset):
    assert vt.require_part_fits(tall_part, stock, offset) is None


def _too_tall(part_mm, offset_mm, stock_mm, short_mm):
    return (f"the part is taller than the blank: part {part_mm} mm + Z offset {offset_mm} mm needs "
            f"more than the {stock_mm} mm of stock above the faceplate (short by {short_mm} mm). "
            f"Raise the stock height or lower the part Z offset.")


@pytest.mark.parametrize("stock, offset, message", [
    ({"z": 39.99}, (0.0, 0.0, 0.0), _too_tall("40.00", "0.00", "39.99", "0.01")),
    ({"z": "39.99"}, (0.0, 0.0, 0.0), _too_tall("40.00", "0.00", "39.99", "0.01")),
    ({"z": 40 - 2e-06}, (0.0, 0.0, 0.0), _too_tall("40.00", "0.00", "40.00", "0.00")),
    ({"z": 40}, (3.0, -4.0, 5.0), _too_tall("40.00", "5.00", "40.00", "5.00")),
    ({"z": 20}, (0, 0, -7.255), _too_tall("40.00", "-7.25", "20.00", "12.74")),
    ({"kind": "round", "length": 30, "diameter": 50}, (0.0, 0.0, 0.0),
     _too_tall("40.00", "0.00", "30.00", "10.00")),
])
def test_require_part_fits_refuses(vt, tall_part, stock, offset, message):
    with pytest.raises(ValueError) as refused:
        vt.require_part_fits(tall_part, stock, offset)
    assert str(refused.value) == message


def test_require_part_fits_default_offset(vt, tall_part):
    with pytest.raises(ValueError) as refused:
        vt.require_part_fits(tall_part, {"z": 39.99})
    assert str(refused.value) == _too_tall("40.00", "0.00", "39.99", "0.01")


# --- the automatic blank --------------------------------------------------------------------

@pytest.fixture
def near_net_calls(monkeypatch):
    """Replaces the host's near_net_box with a recorder; returns (calls, result)."""
    calls, result = [], object()

    def near_net_box(*args, **kwargs):
        calls.append((args, kwargs))
        return result

    monkeypatch.setattr(sizing, "near_net_box", near_net_box)
    return calls, result


@pytest.mark.parametrize("kwargs, margin, top", [
    ({}, 2.0, "allowance"),
    ({"top_margin": None}, 2.0, "allowance"),
    ({"margin": 5, "top_margin": 0.0}, 5, 0.0),        # zero is a margin, not "none given"
    ({"margin": "3", "top_margin": 0}, "3", 0),       # both passed unchanged
    ({"margin": 0.5, "top_margin": 4.25}, 0.5, 4.25),
])
def test_auto_stock_asks_the_host(vt, tall_part, near_net_calls, kwargs, margin, top):
    calls, result = near_net_calls
    assert vt.auto_stock(tall_part, **kwargs) is result
    [(args, passed_kwargs)] = calls
    assert passed_kwargs == {}
    assert args[0] is tall_part
    expected_top = vt.AUTO_TOP_ALLOWANCE if top == "allowance" else top
    assert args[1:] == (margin, expected_top)
    assert [type(a) for a in args[1:]] == [type(margin), type(expected_top)]


def test_auto_stock_reads_the_allowance_of_the_module_when_called(vt, tall_part, near_net_calls,
                                                                  monkeypatch):
    calls, _ = near_net_calls
    monkeypatch.setattr(sizing, "AUTO_TOP_ALLOWANCE", 99.0)   # the host's, after load: not read
    vt.auto_stock(tall_part)
    monkeypatch.setattr(vt, "AUTO_TOP_ALLOWANCE", 7.5)
    vt.auto_stock(tall_part)
    assert [args[2] for args, _ in calls] == [1.0, 7.5]


def test_auto_stock_imports_near_net_box_on_every_call(vt, tall_part, monkeypatch):
    monkeypatch.delattr(sizing, "near_net_box")
    with pytest.raises(ImportError) as missing:
        vt.auto_stock(tall_part)
    assert str(missing.value) == (
        f"cannot import name 'near_net_box' from 'quenvel.stock.sizing' ({sizing.__file__})")

    class HostFault(Exception):
        pass

    def failing(*args):
        raise HostFault("no blank for this part")

    monkeypatch.setattr(sizing, "near_net_box", failing, raising=False)
    with pytest.raises(HostFault):
        vt.auto_stock(tall_part)


def test_auto_stock_through_the_host(vt):
    part = box_part((0, 0, 0), (20, 10, 8))
    assert vt.auto_stock(part) == {"kind": "box", "x": 24.0, "y": 14.0, "z": 9.0}


# --- seating and the work datum -------------------------------------------------------------

@pytest.mark.parametrize("stock, ftp, offset, seated, pivot, box", [
    ({"x": 60, "y": 80, "z": 30}, 49, (0.0, 0.0, 0.0),
     [(-20, -30, -30), (20, 30, -10)], (0, 0, -79), (-30, -40, -30, 30, 40, 0.0)),
    ({"x": 60, "y": 80, "z": 30}, 49, (5, 0, 10),
     [(-15, -30, -20), (25, 30, 0)], (0, 0, -79), (-30, -40, -30, 30, 40, 0.0)),
    ({"x": "60", "y": "80", "z": "30"}, "49", [0, 0, 0],
     [(-20, -30, -30), (20, 30, -10)], (0, 0, -79), (-30, -40, -30, 30, 40, 0.0)),
    ({"kind": "round", "diameter": 50, "length": 40, "x": 99}, 49, (0.0, 0.0, 0.0),
     [(-20, -30, -40), (20, 30, -20)], (0, 0, -89), (-25, -25, -40, 25, 25, 0.0)),
    ({"kind": "Round", "diameter": 50, "z": 20}, 10, (0.0, 0.0, 0.0),   # a box, of no width
     [(-20, -30, -20), (20, 30, 0)], (0, 0, -30), (0, 0, -20, 0, 0, 0.0)),
    (None, 49, (0.0, 0.0, 0.0), [(-20, -30, 0), (20, 30, 20)], (0, 0, -49), None),
    ({}, 49, (1, 2, 3), [(-19, -28, 3), (21, 32, 23)], (0, 0, -49), None),
    ({"kind": "box"}, 49, (0.0, 0.0, 0.0),
     [(-20, -30, 0), (20, 30, 20)], (0, 0, -49), (0, 0, 0, 0, 0, 0.0)),
])
def test_seat_part(vt, part, stock, ftp, offset, seated, pivot, box):
    before = part.vertices.copy()
    result = vt.seat_part(part, stock, ftp, offset)
    assert type(result) is tuple and len(result) == 3
    mesh, pivot_work, stock_box = result
    assert mesh is not part
    np.testing.assert_allclose(mesh.bounds, seated, atol=1e-9)
    assert isinstance(pivot_work, np.ndarray) and pivot_work.dtype == np.float64
    assert pivot_work.shape == (3,)
    np.testing.assert_allclose(pivot_work, pivot, atol=1e-12)
    if box is None:
        assert stock_box is None
    else:
        assert type(stock_box) is tuple and all(type(v) is float for v in stock_box)
        assert stock_box == pytest.approx(box, abs=1e-12)
        assert stock_box[5] == 0.0
    np.testing.assert_array_equal(part.vertices, before)


def test_seat_part_defaults(vt, part):
    mesh, pivot_work, stock_box = vt.seat_part(part)
    np.testing.assert_allclose(mesh.bounds, [(-20, -30, 0), (20, 30, 20)], atol=1e-9)
    np.testing.assert_array_equal(pivot_work, (0.0, 0.0, -vt.DEFAULT_FACE_TO_PIVOT))
    assert stock_box is None


@pytest.mark.parametrize("ftp, pivot", [
    (49, (10, 10, -44)),
    ("49", (10, 10, -44)),
    (0, (10, 10, 5)),
    (-3.5, (10, 10, 8.5)),
])
def test_default_pivot(vt, part, ftp, pivot):
    got = vt.default_pivot(part, ftp)
    assert isinstance(got, np.ndarray) and got.dtype == np.float64 and got.shape == (3,)
    np.testing.assert_allclose(got, pivot, atol=1e-12)


def test_default_pivot_default_face_to_pivot(vt, part):
    np.testing.assert_allclose(vt.default_pivot(part), (10, 10, 5 - vt.DEFAULT_FACE_TO_PIVOT))


@pytest.mark.parametrize("stock", [None, {"x": 60, "y": 80, "z": 30},
                                   {"kind": "round", "diameter": 50, "length": 40}])
def test_the_part_frame_pivot_lands_on_the_work_pivot(vt, part, stock):
    seated, pivot_work, _ = vt.seat_part(part, stock, 49)
    shift = seated.bounds[0] - part.bounds[0]
    np.testing.assert_allclose(vt.default_pivot(part, 49) + shift, pivot_work, atol=1e-9)


@pytest.mark.parametrize("call", [
    pytest.param(lambda vt, m: vt.seat_part(m, {"x": 60, "y": 80, "z": 30}, 49, (5, 0, 10)),
                 id="seat_part"),
    pytest.param(lambda vt, m: vt.default_pivot(m, 49), id="default_pivot"),
    pytest.param(lambda vt, m: vt.stock_shortfall(m, {"z": 1}), id="stock_shortfall"),
    pytest.param(lambda vt, m: vt.assign_faces(m, vt.default_orientations()), id="assign_faces"),
])
def test_calls_leave_the_input_mesh_alone(vt, part, call):
    vertices, faces = part.vertices.copy(), part.faces.copy()
    call(vt, part)
    np.testing.assert_array_equal(part.vertices, vertices)
    np.testing.assert_array_equal(part.faces, faces)


# --- orientation sets -----------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, poses", [
    ((35.0, 4), {}, [(35.0, 0.0), (35.0, 90.0), (35.0, 180.0), (35.0, 270.0)]),
    ((35.0, 0), {}, [(35.0, 0.0)]),
    ((35.0, -3), {}, [(35.0, 0.0)]),
    ((35.0, 0.5), {}, [(35.0, 0.0)]),
    ((35.0, 2.9), {}, [(35.0, 0.0), (35.0, 180.0)]),
    ((35.0, 4.9), {}, [(35.0, 0.0), (35.0, 90.0), (35.0, 180.0), (35.0, 270.0)]),
    ((20, 3), {"start_deg": 300.0}, [(20.0, 300.0), (20.0, 420.0), (20.0, 540.0)]),
    ((20, 3, 300), {}, [(20.0, 300.0), (20.0, 420.0), (20.0, 540.0)]),
    (("15", 2), {"start_deg": -90.0}, [(15.0, -90.0), (15.0, 90.0)]),
    ((-40, 1), {}, [(-40.0, 0.0)]),
])
def test_ring(vt, args, kwargs, poses):
    got = vt.ring(*args, **kwargs)
    assert type(got) is list
    assert all(type(o) is vt.Orientation for o in got)
    assert [o.as_tuple() for o in got] == poses
    assert all(type(o.tilt_deg) is float and type(o.platter_deg) is float for o in got)


def test_ring_spacing_is_k_times_360_over_n(vt):
    # (k * 360.0) / n, then added to the start: the rounding of this order, not of k * (360 / n)
    got = [o.platter_deg for o in vt.ring(10.0, 7, 0.1)]
    assert got == [0.1 + (k * 360.0) / 7 for k in range(7)]
    assert [o.platter_deg for o in vt.ring(10.0, 49)] == [(k * 360.0) / 49 for k in range(49)]


@pytest.mark.parametrize("args, kwargs, poses", [
    ((), {}, [(0.0, 0.0), (35.0, 0.0), (35.0, 90.0), (35.0, 180.0), (35.0, 270.0)]),
    ((), {"n_around": 1, "tilt_deg": 50.0}, [(0.0, 0.0), (50.0, 0.0)]),
    ((2, 10), {}, [(0.0, 0.0), (10.0, 0.0), (10.0, 180.0)]),     # n_around comes first
    ((0,), {}, [(0.0, 0.0), (35.0, 0.0)]),
    ((3,), {"tilt_deg": -60}, [(0.0, 0.0), (-60.0, 0.0), (-60.0, 120.0), (-60.0, 240.0)]),
])
def test_default_orientations(vt, args, kwargs, poses):
    got = vt.default_orientations(*args, **kwargs)
    assert type(got) is list and all(type(o) is vt.Orientation for o in got)
    assert [o.as_tuple() for o in got] == poses
    assert all(type(o.tilt_deg) is float and type(o.platter_deg) is float for o in got)


def test_each_call_makes_new_orientations(vt):
    first, second = vt.default_orientations(), vt.default_orientations()
    first[1].tilt_deg = 80.0
    first.append(vt.Orientation(1.0, 1.0))
    assert [o.as_tuple() for o in second] == [o.as_tuple() for o in vt.default_orientations()]
    assert len(second) == 5 and second[1].tilt_deg == 35.0


# --- the pose rotation and transform --------------------------------------------------------

def _expected_rotation(tilt, platter):
    a, b = math.radians(tilt), math.radians(platter)
    return [
        [math.cos(b), -math.sin(b), 0.0],
        [math.cos(a) * math.sin(b), math.cos(a) * math.cos(b), -math.sin(a)],
        [math.sin(a) * math.sin(b), math.sin(a) * math.cos(b), math.cos(a)],
    ]


@pytest.mark.parametrize("tilt, platter, rows", [
    (0, 0, [[1, 0, 0], [0, 1, 0], [0, 0, 1]]),
    (90, 0, [[1, 0, 0], [0, 0, -1], [0, 1, 0]]),
    (0, 90, [[0, -1, 0], [1, 0, 0], [0, 0, 1]]),
    (90, 90, [[0, -1, 0], [0, 0, -1], [1, 0, 0]]),        # Rx . Rz, not Rz . Rx
    (30.0, 50.0, _expected_rotation(30.0, 50.0)),
    (-35.0, 225.0, _expected_rotation(-35.0, 225.0)),
])
def test_rotation(vt, tilt, platter, rows):
    got = vt._rotation(tilt, platter)
    assert isinstance(got, np.ndarray) and got.dtype == np.float64 and got.shape == (3, 3)
    np.testing.assert_allclose(got, rows, rtol=0, atol=1e-15)


def test_rotation_identity_is_exact(vt):
    np.testing.assert_array_equal(vt._rotation(0, 0), np.eye(3))


def test_tool_direction_is_the_third_row(vt):
    np.testing.assert_allclose(vt._rotation(35.0, 0.0)[2],
                               (0.0, 0.573576436351046, 0.8191520442889918), rtol=0, atol=1e-16)
    # it agrees with the host's own tool axis
    for tilt, platter in [(35.0, 0.0), (35.0, 90.0), (-20.0, 310.0), (110.0, 45.0)]:
        np.testing.assert_allclose(vt._rotation(tilt, platter)[2],
                                   host_trunnion.tool_axis_in_part_frame(tilt, platter),
                                   rtol=0, atol=1e-15)


def test_transform_calls_the_host_pose_at_call_time(vt, monkeypatch):
    calls, result = [], object()

    def pose_matrix(*args, **kwargs):
        calls.append((args, kwargs))
        return result

    monkeypatch.setattr(host_trunnion, "pose_matrix", pose_matrix)
    tilt, platter, pivot = 35, "90", [0.0, 0.0, -79.0]
    assert vt._transform(tilt, platter, pivot) is result
    [(args, kwargs)] = calls
    assert kwargs == {}
    assert len(args) == 3 and all(a is b for a, b in zip(args, (tilt, platter, pivot)))


def test_transform_turns_the_part_about_the_pivot(vt):
    pivot = np.array([0.0, 0.0, -79.0])
    got = vt._transform(35.0, 90.0, pivot)
    assert got.shape == (4, 4)
    np.testing.assert_allclose(got[:3, :3], vt._rotation(35.0, 90.0), atol=1e-15)
    np.testing.assert_allclose(got @ np.append(pivot, 1.0), np.append(pivot, 1.0), atol=1e-12)


def test_transform_without_a_host_pose(vt, monkeypatch):
    monkeypatch.delattr(host_trunnion, "pose_matrix")
    with pytest.raises(ImportError) as missing:
        vt._transform(0.0, 0.0, np.zeros(3))
    assert str(missing.value) == (
        f"cannot import name 'pose_matrix' from 'quenvel.trunnion' ({host_trunnion.__file__})")


# --- face ownership -------------------------------------------------------------------------

@pytest.mark.parametrize("make", [
    pytest.param(lambda vt, t, p: vt.Orientation(t, p), id="Orientation"),
    pytest.param(lambda vt, t, p: types.SimpleNamespace(tilt_deg=t, platter_deg=p),
                 id="any-record"),
])
def test_assign_faces_gives_each_face_the_squarest_orientation(vt, make):
    orientations = [make(vt, *o.as_tuple()) for o in vt.default_orientations()]
    owners = vt.assign_faces(Normals(SIX_NORMALS), orientations)
    assert isinstance(owners, np.ndarray) and owners.ndim == 1
    assert np.issubdtype(owners.dtype, np.integer)
    # the underside scores -cos 35 against all four tilted poses: the earliest, 1, keeps it
    assert owners.tolist() == [0, 1, 2, 3, 4, 1]


@pytest.mark.parametrize("poses, owners", [
    ([(35.0, 0.0)], [0, 0, 0, 0, 0, 0]),
    ([(35.0, 0.0), (35.0, 0.0)], [0, 0, 0, 0, 0, 0]),                  # ties: the earlier one
    ([(90.0, 0.0), (0.0, 0.0), (-90.0, 0.0)], [1, 0, 0, 2, 0, 0]),      # edge-on: the earlier
    ([(0.0, 0.0), (150.0, 0.0)], [0, 1, 0, 0, 0, 1]),                    # tipped over sees -Z
    ([(45, 45), (45, 225), (0, 0)], [2, 0, 0, 1, 1, 0]),
])
def test_assign_faces_cases(vt, poses, owners):
    orientations = [vt.Orientation(t, p) for t, p in poses]
    assert vt.assign_faces(Normals(SIX_NORMALS), orientations).tolist() == owners


def test_assign_faces_on_a_mesh_in_either_frame(vt, part):
    owners = vt.assign_faces(part, vt.default_orientations())
    by_normal = {(0, 0, 1): 0, (0, 1, 0): 1, (1, 0, 0): 2, (0, -1, 0): 3, (-1, 0, 0): 4,
                 (0, 0, -1): 1}
    expected = [by_normal[tuple(int(round(c)) for c in n)] for n in part.face_normals]
    assert owners.tolist() == expected and len(owners) == len(part.faces)
    seated, _, _ = vt.seat_part(part, {"x": 60, "y": 80, "z": 30}, 49)
    assert vt.assign_faces(seated, vt.default_orientations()).tolist() == expected


@pytest.mark.parametrize("mesh", [
    pytest.param(Normals(np.zeros((0, 3))), id="no-normals"),
    pytest.param(trimesh.Trimesh(), id="empty-trimesh"),
])
def test_assign_faces_without_faces(vt, mesh):
    owners = vt.assign_faces(mesh, vt.default_orientations())
    assert isinstance(owners, np.ndarray) and owners.shape == (0,)
    assert np.issubdtype(owners.dtype, np.integer)


@pytest.mark.parametrize("mesh", [
    pytest.param(Normals(SIX_NORMALS), id="six-normals"),
    pytest.param(box_part((0, 0, 0), (1, 1, 1)), id="box"),
])
def test_assign_faces_with_no_orientations_is_a_shape_error(vt, mesh):
    with pytest.raises(ValueError) as numpy_says:
        np.asarray(mesh.face_normals, dtype=float) @ np.array([]).T
    with pytest.raises(ValueError) as refused:
        vt.assign_faces(mesh, [])
    assert str(refused.value) == str(numpy_says.value)


# --- wrong arguments fail as the runtime would, never worse ---------------------------------

_BOX = box_part((-10, -10, 5), (10, 10, 45))


@pytest.mark.parametrize("call, error, message", [
    pytest.param(lambda vt: vt.stock_height("box"), AttributeError,
                 "'str' object has no attribute 'get'", id="stock_height-1"),
    pytest.param(lambda vt: vt.stock_height([("z", 40)]), AttributeError,
                 "'list' object has no attribute 'get'", id="stock_height-2"),
    pytest.param(lambda vt: vt.stock_height({"z": "tall"}), ValueError,
                 "could not convert string to float: 'tall'", id="stock_height-3"),
    pytest.param(lambda vt: vt.stock_height({"z": [40]}), TypeError, None, id="stock_height-4"),
    pytest.param(lambda vt: vt.stock_shortfall(_BOX, {"z": 40}, (0.0, 0.0)), IndexError,
                 None, id="stock_shortfall-1"),
    pytest.param(lambda vt: vt.stock_shortfall(object(), {"z": 40}), AttributeError,
                 None, id="stock_shortfall-2"),
    pytest.param(lambda vt: vt.require_part_fits(_BOX, {"z": 30}, (0.0,)), IndexError,
                 None, id="require_part_fits-1"),
    pytest.param(lambda vt: vt.require_part_fits(_BOX, {"z": 30}, None), TypeError,
                 None, id="require_part_fits-2"),
    pytest.param(lambda vt: vt.require_part_fits(_BOX, {"z": 30}, (0, 0, "high")), ValueError,
                 "could not convert string to float: 'high'", id="require_part_fits-3"),
    pytest.param(lambda vt: vt.seat_part(object()), AttributeError, None, id="seat_part-1"),
    pytest.param(lambda vt: vt.seat_part(_BOX, "box"), AttributeError,
                 "'str' object has no attribute 'get'", id="seat_part-2"),
    pytest.param(lambda vt: vt.seat_part(_BOX, {"x": "wide", "z": 50}), ValueError,
                 "could not convert string to float: 'wide'", id="seat_part-3"),
    pytest.param(lambda vt: vt.seat_part(_BOX, None, "deep"), ValueError,
                 "could not convert string to float: 'deep'", id="seat_part-4"),
    pytest.param(lambda vt: vt.seat_part(_BOX, None, None), TypeError, None, id="seat_part-5"),
    pytest.param(lambda vt: vt.seat_part(_BOX, None, 50.0, (1.0, 2.0)), ValueError,
                 None, id="seat_part-6"),
    pytest.param(lambda vt: vt.seat_part(_BOX, None, 50.0, ("x", 0, 0)), ValueError,
                 None, id="seat_part-7"),
    pytest.param(lambda vt: vt.default_pivot(_BOX, None), TypeError, None, id="default_pivot-1"),
    pytest.param(lambda vt: vt.default_pivot(None), AttributeError, None, id="default_pivot-2"),
    pytest.param(lambda vt: vt.ring(35.0, None), TypeError, None, id="ring-1"),
    pytest.param(lambda vt: vt.ring(35.0, "four"), ValueError, None, id="ring-2"),
    pytest.param(lambda vt: vt.ring("steep", 4), ValueError, None, id="ring-3"),
    pytest.param(lambda vt: vt.default_orientations("four"), ValueError,
                 None, id="default_orientations-1"),
    pytest.param(lambda vt: vt._rotation(None, 0.0), TypeError, None, id="_rotation-1"),
    # angles are taken as the runtime's math functions take them: text is not a number of degrees
    pytest.param(lambda vt: vt._rotation("35", 0.0), TypeError, "must be real number, not str",
                 id="_rotation-text"),
    pytest.param(lambda vt: vt.ring(35.0, 2 ** 63), OverflowError,
                 "a ring of 9223372036854775808 orientations is too large", id="ring-huge"),
    pytest.param(lambda vt: vt.assign_faces(object(), vt.default_orientations()), AttributeError,
                 None, id="assign_faces-1"),
    pytest.param(lambda vt: vt.assign_faces(Normals(SIX_NORMALS), [(0.0, 0.0)]), AttributeError,
                 "'tuple' object has no attribute 'tilt_deg'", id="assign_faces-no-fields"),
    pytest.param(lambda vt: vt.assign_faces(Normals(SIX_NORMALS),
                                            [types.SimpleNamespace(tilt_deg=0.0)]),
                 AttributeError, "'types.SimpleNamespace' object has no attribute 'platter_deg'",
                 id="assign_faces-no-platter"),
    pytest.param(lambda vt: vt.assign_faces(Normals(SIX_NORMALS), 5), TypeError,
                 "'int' object is not iterable", id="assign_faces-3"),
    pytest.param(lambda vt: vt.assign_faces(Normals(SIX_NORMALS), None), TypeError,
                 "'NoneType' object is not iterable", id="assign_faces-4"),
])
def test_wrong_arguments(vt, call, error, message):
    with pytest.raises(error) as failed:
        call(vt)
    if message is not None:
        assert str(failed.value) == message


def test_a_failed_seating_leaves_the_mesh_alone(vt, part):
    before = part.vertices.copy()
    for offset in [(1.0, 2.0), ("x", 0, 0)]:
        with pytest.raises(ValueError):
            vt.seat_part(part, {"x": 60, "y": 80, "z": 30}, 49, offset)
    np.testing.assert_array_equal(part.vertices, before)
