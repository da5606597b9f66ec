"""3+2 adaptive roughing, called as the host calls it, against small recording fakes of the host's
clearing, voxel stock, carried-stock views, feed plane and heights."""
import inspect
import math
import sys
import types

import numpy as np
import pytest
import trimesh

import quenvel.sim.voxel as voxel_mod
import quenvel.strategy as strategy_pkg
import quenvel.strategy.adaptive  # noqa: F401  the host module the strategy imports per call
from quenvel.config.tool import Tool
from quenvel.strategy import _cancel
from quenvel.toolpath.types import MoveType, Segment
from test_indexed import o, parameters, part  # noqa: F401  part: the 20 x 16 x 10 mm block on Z 0

NAN, INF = math.nan, math.inf
STOCK = {"x": 40.0, "y": 30.0, "z": 30.0}
BOX = (-20.0, -15.0, -30.0, 20.0, 15.0, 0.0)
REPORT_KEYS = [
    "orientations", "pivot", "stepdown", "stock_to_leave", "stock_carried", "feed_plane",
    "feed_plane_lowered", "feed_plane_increment", "feed_plane_unsafe_tilt", "incoming_stock_used",
    "carrier_cell", "residual_islands", "residual_area_mm2", "dropped_into_fixture",
    "dropped_max_depth", "dropped_into_part", "dropped_spindle", "max_z_depth",
    "max_depth_into_part", "deepest_into_part", "spindle_modelled", "fixture_intrusions"]
MAIN_KEYS = ["stepdown", "stock_to_leave", "stepover_pct", "safe_z", "stock_xy",
             "max_engagement_deg", "coverage_report", "stock_map", "residual_report",
             "progress_label"]
ROUND_KEYS = ["stepdown", "stock_to_leave", "stepover_pct", "safe_z", "stock_xy",
              "max_engagement_deg", "stock_map", "stock_bounds_xy", "stock_top",
              "residual_report", "progress_label"]
ROUND_TEXT = "3+2 residual %d/%d (tilt %.0f, platter %.0f)"


@pytest.fixture
def tool():
    """A 6 mm flat end mill: radius 3."""
    return Tool("T1", 6.0, flute_length=15.0, kind="flat")


class Outside(BaseException):
    """A failure outside the Exception family: no guard may swallow it."""


class Model:
    """A carried stock model: a 4 x 4 x 4 grid, all material. Its calls go to the rig's log (or
    its own), and a carve fails with the rig's "carve" failure."""

    def __init__(self, rig=None, cell=0.5):
        self.occ = np.ones((4, 4, 4), dtype=np.uint8)
        self.cell = cell
        self.origin = np.zeros(3)
        self.rig = rig
        self.log = rig.log if rig else []

    def _apply_tool(self, tool):
        self.log.append(("apply_tool", tool.id))

    def carve_poses(self, tips, axis):
        self.log.append(("carve", len(tips), tuple(np.round(axis, 9))))
        if self.rig and "carve" in self.rig.fail:
            raise self.rig.fail["carve"]


class Rig:
    """The host's roughing services, recording every call in one ordered log.

    The clearing returns `moves` feed moves per pose (a callable of the call's keywords may
    replace it) and appends `residual_rows` to the residual list of the main pass; the carried
    views answer with fixed grids. Anything set to an exception instance raises it there.
    """

    def __init__(self, vt, monkeypatch):
        self.vt = vt
        self.log = []
        self.clears = []        # keywords of every clearing call
        self.moves = 3
        self.depth = 1.0        # the moves stand this far below the posed part's top
        self.residual_rows = []
        self.left = {"islands": 0}
        self.owed_cells = [(0, 0, 0)]  # voxels set per region list
        self.cut = None         # rounds: whether the owed projection has material (None: any owed)
        self.sampling_error = 0.0
        self.samples = None     # None: the min_samples asked for
        self.cell = 0.5
        self.occ = None         # the new model's occupancy grid, when not all ones
        self.built = []
        self.fail = {}          # step name -> exception
        self.inserted_ids = None
        rig = self

        class VoxelSim:
            @staticmethod
            def for_blank(blank, tool, **kw):
                rig.step("for_blank", blank=blank, tool=tool, **kw)
                model = Model(rig, rig.cell)
                if rig.occ is not None:
                    model.occ = rig.occ
                rig.built.append(model)
                return model

        self.VoxelSim = VoxelSim
        monkeypatch.setattr(strategy_pkg.adaptive, "adaptive_clear", self.adaptive_clear,
                            raising=False)
        monkeypatch.setattr(voxel_mod, "VoxelSim", VoxelSim, raising=False)
        monkeypatch.setattr(vt, "_carried", types.SimpleNamespace(
            pose_grid=self.pose_grid, project=self.project, part_footprint=self.part_footprint,
            split_residual=self.split_residual, owed_from_regions=self.owed_from_regions,
            pose_map_samples=self.pose_map_samples, _rotate_corners=self.rotate_corners,
            pose_map_sampling_error=self.pose_map_sampling_error,
            project_blank=self.project_blank, tool_positions=self.tool_positions))
        monkeypatch.setattr(vt, "_planes", types.SimpleNamespace(
            Planes=self.planes, apply_feed_plane=self.apply_feed_plane))
        monkeypatch.setattr(vt, "_heights", types.SimpleNamespace(footprint_max=self.footprint_max))
        monkeypatch.setattr(vt, "report_progress", lambda *a: self.log.append(("progress",) + a))

    def step(self, name, *detail, **kw):
        self.log.append((name,) + detail + ((kw,) if kw else ()))
        if name in self.fail:
            raise self.fail[name]

    def names(self):
        return [entry[0] for entry in self.log]

    # the clearing
    def adaptive_clear(self, mesh, tool, **kw):
        self.clears.append(kw)
        self.step("clear", list(kw))
        top = float(mesh.bounds[1][2])
        n = self.moves(kw) if callable(self.moves) else self.moves
        if "coverage_report" in kw:
            kw["residual_report"].extend(dict(r) for r in self.residual_rows)
        return types.SimpleNamespace(
            segments=[Segment(float(i), 0.0, top - self.depth, None, MoveType.FEED)
                      for i in range(n)])

    # carried-stock views
    def pose_grid(self, stock_box, R, pivot, bounds):
        self.step("pose_grid", tuple(stock_box))
        rc = np.array([[-21.0, -16.0, -31.0], [22.0, 17.0, 2.5], [0.0, 0.0, -5.0]])
        return (np.array([0.0, 1.0]), np.array([0.0, 1.0]), np.zeros((2, 2)) + 2.5,
                np.zeros((2, 2)) - 31.0, rc)

    def project(self, carrier, R, pivot, xs, ys, z_top=None, z_bottom=None, **kw):
        only = kw.get("only")
        self.step("project", sorted(kw), None if only is None else np.argwhere(only).tolist())
        cut = self.cut if self.cut is not None else (only is None or bool(np.any(only)))
        return types.SimpleNamespace(x=xs, y=ys, z=np.array([[1.5, 4.25], [0.0, -1.0]]),
                                     z_bottom=-31, cut=[[cut]])

    def part_footprint(self, rotated, x, y, offset):
        self.step("part_footprint", offset)
        return "mask"

    def split_residual(self, stock_map, radius, z_bottom, part_mask=None):
        self.step("split", radius, z_bottom, part_mask)
        return stock_map, dict(self.left)

    def owed_from_regions(self, carrier, R, pivot, regions):
        self.step("owed", len(regions))
        mask = np.zeros(carrier.occ.shape, dtype=bool)
        for c in self.owed_cells:
            mask[c] = True
        return mask

    def pose_map_samples(self, stock_box, R, pivot, min_samples=None):
        self.step("samples", min_samples)
        return min_samples if self.samples is None else self.samples

    def rotate_corners(self, stock_box, R, pivot):
        self.step("rotate_corners")
        return np.array([[-20.0, -15.0, -30.0], [20.0, 15.0, 0.0], [20.0, -15.0, 0.0]])

    def pose_map_sampling_error(self, pitch, tilt_deg):
        self.step("sampling_error", pitch, tilt_deg)
        err = self.sampling_error
        return err(tilt_deg) if callable(err) else err

    def project_blank(self, carrier, R, pivot, stock_box, bounds, samples=None):
        self.step("project_blank", samples)
        return "heights"

    def tool_positions(self, kept, R, pivot, cell):
        self.step("tool_positions", len(kept), cell)
        return list(kept)

    # feed plane and heights
    def planes(self, **kw):
        self.step("planes", list(kw.items()))
        return kw

    def footprint_max(self, heights, radius):
        self.step("footprint_max", heights, radius)
        return "footprint"

    def apply_feed_plane(self, toolpath, planes, footprint, **kw):
        self.step("apply_feed_plane", toolpath.strategy, footprint, kw)
        rapid = Segment(0.0, 0.0, planes["clearance"], None, MoveType.RAPID)
        ids = frozenset({id(rapid)}) if self.inserted_ids is None else self.inserted_ids
        return types.SimpleNamespace(segments=[rapid] + list(toolpath.segments),
                                     feed_plane_inserted=ids)

    def rough(self, part, tool, orientations=None, **kw):
        kw.setdefault("stock", STOCK)
        if orientations is None:
            orientations = o(self.vt, (0.0, 0.0), (30.0, 90.0))
        return self.vt.trunnion_adaptive(part, tool, orientations, **kw)


def carve_all(self, tips, axis):
    self.occ[...] = 0


@pytest.fixture
def rig(vt, monkeypatch):
    return Rig(vt, monkeypatch)


def stamped(vt, stock_box=BOX, pivot=None):
    """A model of an earlier rough on this setup."""
    model = Model()
    seat = vt.seat_part(trimesh.creation.box((1.0, 1.0, 1.0)), STOCK)
    pv = seat[1] if pivot is None else pivot
    model.trunnion_stock_setup = (tuple(float(c) for c in pv), stock_box)
    return model


# ---- refusals and their order -----------------------------------------------------------------

def depth_refusal():
    return "max depth of cut must be greater than zero"


TOO_TALL = ("the part is taller than the blank: part 10.00 mm + Z offset 0.00 mm needs more than "
            "the 5.00 mm of stock above the faceplate (short by 5.00 mm). Raise the stock height "
            "or lower the part Z offset.")
REST = "rest stock belongs to a different trunnion pivot or blank"


@pytest.mark.parametrize("pairs, kw, message", [
    # the strategy's own three refusals come first, in this order
    ([], {"stepdown": 0, "stock": {"z": 5.0}}, "no orientations given"),
    ([(-40.0, 0.0), (10.0, 0.0), (45.0, 0.0)], {"tilt_limit_deg": 35.0, "stepdown": 0},
     "tilt of -40.0, 45.0 deg exceeds the 35.0 deg limit for this fixture."),
    # the magnitude counts, with 1e-9 of margin
    ([(35.0, 0.0), (-35.0, 0.0), (35.0 + 1e-9, 0.0)], {"tilt_limit_deg": 35.0, "stepdown": 0},
     depth_refusal()),
    ([(0.0, 0.0)], {"stepdown": -1.0, "stock": {"z": 5.0}}, depth_refusal()),
    ([(0.0, 0.0)], {"stepdown": -INF}, depth_refusal()),  # -inf keeps a negative's meaning
    # then the part-fits refusal, before the incoming model is looked at
    ([(0.0, 0.0)], {"stock": {"x": 40, "y": 30, "z": 5.0}, "incoming_stock": object()}, TOO_TALL),
    ([(0.0, 0.0)], {"incoming_stock": object()}, REST),
    ([(0.0, 0.0)], {"incoming_stock": "pivot"}, REST),
    ([(0.0, 0.0)], {"incoming_stock": "blank"}, REST),
])
def test_refusals_in_order(vt, rig, part, tool, pairs, kw, message):
    kw = dict(kw)
    if kw.get("incoming_stock") == "pivot":
        kw["incoming_stock"] = stamped(vt, pivot=(0.0, 0.0, -1.0))
    elif kw.get("incoming_stock") == "blank":
        kw["incoming_stock"] = stamped(vt, stock_box=(-20.0, -15.0, -30.0, 20.0, 15.0, 1.0))
    incoming = kw.get("incoming_stock")
    occ = getattr(incoming, "occ", None)
    with pytest.raises(ValueError) as err:
        rig.rough(part, tool, o(vt, *pairs), **kw)
    assert str(err.value) == message
    assert "clear" not in rig.names() and not rig.built
    if occ is not None:  # nothing was copied or re-targeted
        assert incoming.occ is occ and occ.all() and not incoming.log


def test_signature_and_keyword_only_parameters(vt, part, tool):
    P = inspect.Parameter
    pk, kw, empty = P.POSITIONAL_OR_KEYWORD, P.KEYWORD_ONLY, P.empty
    want = [("mesh", pk, empty), ("tool", pk, empty), ("orientations", pk, None),
            ("pivot", kw, None), ("face_to_pivot", kw, vt.DEFAULT_FACE_TO_PIVOT),
            ("stock", kw, None), ("part_offset", kw, (0.0, 0.0, 0.0)), ("stepdown", kw, 1.0),
            ("stock_to_leave", kw, 0.5), ("stepover_pct", kw, None),
            ("max_engagement_deg", kw, 180.0), ("safe_z", kw, None),
            ("tilt_limit_deg", kw, vt.DEFAULT_TILT_LIMIT_DEG), ("fixture_radius", kw, None),
            ("stock_xy", kw, None), ("carry_stock", kw, False), ("incoming_stock", kw, None),
            ("feed_plane", kw, False), ("feed_plane_increment", kw, 1.0),
            ("max_z_depth", kw, 0.0), ("max_depth_into_part", kw, 0.0), ("spindle", kw, None),
            ("spindle_margin", kw, 0.5)]
    assert parameters(vt.trunnion_adaptive) == [w + (type(w[2]),) for w in want]
    with pytest.raises(TypeError, match=r"takes from 2 to 3 positional arguments but 4 were given"):
        vt.trunnion_adaptive(part, tool, None, None)


def test_orientations_default_set_or_any_iterable_read_once(vt, rig, part, tool, monkeypatch):
    monkeypatch.setattr(vt, "default_orientations",
                        lambda: iter(o(vt, (0.0, 0.0), (10.0, 90.0), (20.0, 180.0))))
    out = vt.trunnion_adaptive(part, tool, stock=STOCK)
    assert [r["orientation"] for r in out.trunnion_report["orientations"]] == [
        (0.0, 0.0), (10.0, 90.0), (20.0, 180.0)]
    # a one-shot iterable: the rounds walk the same poses as the main pass
    owing(rig, lambda kw: 1)
    monkeypatch.setattr(vt, "_RESIDUAL_ROUNDS", 1)
    out = vt.trunnion_adaptive(part, tool, iter(o(vt, (5.0, 0.0), (15.0, 45.0))), stock=STOCK,
                               carry_stock=True)
    assert [r["orientation"] for r in out.trunnion_report["orientations"]] == [
        (5.0, 0.0), (15.0, 45.0)] * 2


def test_tool_is_validated_first(vt, rig, part):
    with pytest.raises(ValueError, match="diameter must be above zero"):
        rig.rough(part, Tool("T0", 0.0), [], stepdown=NAN)


def test_host_module_imported_after_own_refusals_and_before_part_fits(vt, rig, part, tool,
                                                                      monkeypatch):
    monkeypatch.delattr(strategy_pkg, "adaptive")
    monkeypatch.setitem(sys.modules, "quenvel.strategy.adaptive", None)
    with pytest.raises(ValueError, match="max depth of cut"):
        rig.rough(part, tool, stepdown=0.0)
    with pytest.raises(ImportError):
        rig.rough(part, tool, stock={"z": 5.0})


def test_host_module_is_imported_on_every_call(vt, rig, part, tool, monkeypatch):
    rig.rough(part, tool)
    seen = []
    monkeypatch.setattr(strategy_pkg, "adaptive", types.SimpleNamespace(
        adaptive_clear=lambda mesh, tool, **kw: seen.append(kw) or types.SimpleNamespace(
            segments=[Segment(0.0, 0.0, 0.0, None, MoveType.FEED)])))
    rig.rough(part, tool)
    assert len(seen) == 2


NONFINITE = [
    # keyword, value, name in the message, value shown
    ("stepdown", NAN, "stepdown", NAN), ("stepdown", INF, "stepdown", INF),
    ("stock_to_leave", NAN, "stock_to_leave", NAN),
    ("max_engagement_deg", INF, "max_engagement_deg", INF),
    ("stepover_pct", NAN, "stepover_pct", NAN), ("safe_z", INF, "safe_z", INF),
    ("stock_xy", (10.0, NAN), "stock_xy[1]", NAN),
    ("feed_plane_increment", NAN, "feed_plane_increment", NAN),
    ("feed_plane_increment", INF, "feed_plane_increment", INF),
    ("tilt_limit_deg", NAN, "tilt_limit_deg", NAN), ("fixture_radius", INF, "fixture_radius", INF),
    ("max_z_depth", NAN, "max_z_depth", NAN), ("max_depth_into_part", INF, "max_depth_into_part", INF),
    ("spindle_margin", NAN, "spindle_margin", NAN), ("face_to_pivot", INF, "face_to_pivot", INF),
    ("pivot", (0.0, 0.0, NAN), "pivot[2]", NAN), ("part_offset", (INF, 0.0, 0.0), "part_offset[0]", INF),
    ("stock", {"x": 1, "y": 1, "z": NAN}, "stock['z']", NAN),
]


@pytest.mark.parametrize("keyword, value, name, shown", NONFINITE, ids=[c[2] for c in NONFINITE])
def test_nonfinite_settings_are_refused_before_anything_else(vt, rig, part, tool, monkeypatch,
                                                             keyword, value, name, shown):
    monkeypatch.delattr(strategy_pkg, "adaptive")
    monkeypatch.setitem(sys.modules, "quenvel.strategy.adaptive", None)  # no import may run
    with pytest.raises(ValueError) as err:
        rig.rough(part, tool, [], **{keyword: value})  # an empty list would be refused next
    assert str(err.value) == f"{name} must be a finite number, got {shown!r}"
    assert rig.log == []


def test_an_orientation_angle_that_is_not_finite_is_refused(vt, rig, part, tool):
    with pytest.raises(ValueError) as err:
        rig.rough(part, tool, o(vt, (0.0, 0.0), (0.0, NAN)), stepdown=0)
    assert str(err.value) == "orientations[1].platter_deg must be a finite number, got nan"


def test_a_non_finite_move_from_the_clearing_breaks_the_host_contract(vt, rig, part, tool):
    rig.depth = NAN
    with pytest.raises(RuntimeError) as err:
        rig.rough(part, tool, max_z_depth=5.0)
    assert str(err.value) == ("the toolpath gave a move at index 0 with z = nan; every "
                              "coordinate of a move must be a finite number")


def test_an_empty_part_is_refused(vt, rig, tool):
    with pytest.raises(ValueError) as err:
        rig.rough(trimesh.Trimesh(), tool, carry_stock=True)
    assert str(err.value) == "the part mesh has no faces: there is nothing to machine"
    assert rig.log == []


# ---- set-up: the new model and its target edge -----------------------------------------------

@pytest.mark.parametrize("stepdown, diameter, carrier_cell, target", [
    (1.0, 6.0, None, 1.0 / 3.0),   # a third of the depth of cut
    (0.6, 6.0, None, 0.25),        # the floor
    (6.0, 4.0, None, 1.0),         # half the tool radius
    (1.0, 6.0, 0, 1.0 / 3.0),      # zero is unset too
    (1.0, 6.0, 0.8, 0.8),          # the module constant, read when the strategy runs
])
def test_new_model_target_edge_and_blank(vt, rig, part, monkeypatch, stepdown, diameter,
                                         carrier_cell, target):
    monkeypatch.setattr(vt, "_CARRIER_CELL", carrier_cell)
    rig.cell = 0.7  # the model's own edge is what the job uses
    out = rig.rough(part, Tool("T1", diameter), stepdown=stepdown, carry_stock=True)
    (call,) = [e for e in rig.log if e[0] == "for_blank"]
    kw = call[1]
    assert list(kw) == ["blank", "tool", "mesh", "target_cell", "max_voxels"]
    assert kw["target_cell"] == target and type(kw["target_cell"]) is float
    assert kw["max_voxels"] == 6000000
    assert kw["mesh"].bounds[0][2] == pytest.approx(-30.0)  # the seated part
    assert list(kw["blank"].items()) == [
        ("kind", "box"), ("x", 40.0), ("y", 30.0), ("z", 30.0), ("x_lo", -20.0), ("x_hi", 20.0),
        ("y_lo", -15.0), ("y_hi", 15.0), ("z_lo", -30.0), ("z_hi", 0.0)]
    assert out.trunnion_report["carrier_cell"] == 0.7
    assert out.carried_stock is rig.built[0]


def test_round_bar_is_modelled_as_its_square_box(vt, rig, part, tool):
    rig.rough(part, tool, stock={"kind": "round", "diameter": 40.0, "length": 30.0},
              carry_stock=True)
    blank = [e for e in rig.log if e[0] == "for_blank"][0][1]["blank"]
    assert blank["kind"] == "box" and (blank["x"], blank["y"], blank["z"]) == (40.0, 40.0, 30.0)


@pytest.mark.parametrize("kw, built, planned", [
    ({}, False, False),                                   # nothing asked: no model, no import
    ({"carry_stock": True, "stock": None}, False, False),  # no blank to model
    ({"feed_plane": True, "stock": None}, False, False),
    ({"feed_plane": True}, True, False),                   # built, no owed mask, never carved
    ({"carry_stock": True}, True, True),
])
def test_when_a_model_is_built(vt, rig, part, tool, monkeypatch, kw, built, planned):
    if not built:
        monkeypatch.setitem(sys.modules, "quenvel.sim.voxel", None)  # an import would fail
    rig.residual_rows = [{"area_mm2": 1.0, "level": -2.0}]
    out = rig.rough(part, tool, **kw)
    rep = out.trunnion_report
    assert (out.carried_stock is not None) == built
    assert rep["stock_carried"] == planned
    assert ("owed" in rig.names()) == planned  # an owed mask only under carried planning
    assert ("carve" in rig.names()) == planned
    assert ("pose_grid" in rig.names()) == planned
    if built and not planned:
        assert out.carried_stock.occ.all()  # handed on uncut


def test_stock_xy_from_the_blank_or_as_given(vt, rig, part, tool):
    rig.rough(part, tool)
    rig.rough(part, tool, stock_xy=[10, 20])
    rig.rough(part, tool, stock_xy=[])
    rig.rough(part, tool, stock=None)
    got = [kw["stock_xy"] for kw in rig.clears[::2]]
    assert got == [(40.0, 30.0), (10, 20), None, None]


# ---- the incoming model ------------------------------------------------------------------------

def test_incoming_model_is_copied_retargeted_and_stamped(vt, rig, part, tool, monkeypatch):
    monkeypatch.setattr(Model, "carve_poses", carve_all)

    def retarget(self, tool):  # the re-targeted model has an edge of its own
        self.log.append(("apply_tool", tool.id))
        self.cell = 0.25
    monkeypatch.setattr(Model, "_apply_tool", retarget)
    incoming = stamped(vt)
    stamp, occ = incoming.trunnion_stock_setup, incoming.occ
    out = rig.rough(part, tool, incoming_stock=incoming)  # carry_stock False: still planned
    model = out.carried_stock
    assert model is not incoming and isinstance(model, Model)
    assert incoming.occ is occ and occ.all()
    assert model.occ is not occ and not model.occ.any()  # the copy was carved, not the caller's
    assert incoming.trunnion_stock_setup is stamp
    assert model.trunnion_stock_setup == stamp
    assert incoming.log[0] == ("apply_tool", "T1")  # the log is shared by the shallow copy
    assert incoming.cell == 0.5 and model.cell == 0.25
    # the edge is read after the re-targeting
    assert out.trunnion_report["carrier_cell"] == 0.25
    assert {e[2] for e in rig.log if e[0] == "tool_positions"} == {0.25}
    assert not rig.built  # no new model, no VoxelSim
    rep = out.trunnion_report
    assert rep["incoming_stock_used"] and rep["stock_carried"]
    # projected from the first pose on
    assert rig.clears[0]["stock_map"] is not None


def test_incoming_model_without_a_blank_is_refused(vt, rig, part, tool):
    """A job without a blank cannot plan against rest stock, even one stamped without a blank."""
    incoming = stamped(vt, stock_box=None)
    seat = vt.seat_part(part, None)
    incoming.trunnion_stock_setup = (tuple(float(c) for c in seat[1]), None)
    with pytest.raises(ValueError) as err:
        rig.rough(part, tool, stock=None, incoming_stock=incoming)
    assert str(err.value) == ("rest stock cannot be continued without a blank: give this job the "
                              "stock description of the setup the rest stock was cut from")
    assert not incoming.log and "clear" not in rig.names()


def test_given_pivot_replaces_the_seated_one_everywhere(vt, rig, part, tool):
    out = rig.rough(part, tool, pivot=(0, 0, -69), carry_stock=True)
    assert out.trunnion_report["pivot"] == [0.0, 0.0, -69.0]
    assert out.carried_stock.trunnion_stock_setup == ((0.0, 0.0, -69.0), BOX)
    with pytest.raises(ValueError, match=REST):
        rig.rough(part, tool, incoming_stock=out.carried_stock)  # seated pivot differs
    again = rig.rough(part, tool, pivot=np.array([0.0, 0.0, -69.0]),
                      incoming_stock=out.carried_stock)
    assert again.carried_stock.trunnion_stock_setup == ((0.0, 0.0, -69.0), BOX)


def test_the_callers_mesh_is_not_changed(vt, rig, part, tool):
    before = part.vertices.copy()
    rig.rough(part, tool, carry_stock=True, feed_plane=True, safe_z=5.0)
    assert np.array_equal(part.vertices, before)


# ---- guarded steps -----------------------------------------------------------------------------

GUARDED = [
    # step, job, outcome of an ordinary error
    ("for_blank", {"carry_stock": True}, "swallowed"),
    ("project_blank", {"feed_plane": True, "safe_z": 5.0}, "swallowed"),
    ("project_blank", {"feed_plane": True, "safe_z": 5.0, "incoming_stock": "model"}, "swallowed"),
    ("carve", {"carry_stock": True}, "swallowed"),
    ("carve", {"incoming_stock": "model"}, "raised"),
    ("clear", {}, "raised"),  # the main pass's clearing is not guarded
]


@pytest.mark.parametrize("step, job, ordinary", GUARDED, ids=[f"{c[0]}-{c[2]}" for c in GUARDED])
@pytest.mark.parametrize("error", ["ordinary", "cancelled", "outside"])
def test_guarded_steps_swallow_only_ordinary_failures(vt, rig, part, tool, monkeypatch, step, job,
                                                      ordinary, error):
    job = dict(job)
    if job.get("incoming_stock") == "model":
        job["incoming_stock"] = stamped(vt)
    exc = {"ordinary": RuntimeError("host failed"), "cancelled": _cancel.ToolpathCancelled(),
           "outside": Outside()}[error]
    if step == "carve":
        monkeypatch.setattr(Model, "carve_poses", lambda self, tips, axis: rig.step("carve"))
    rig.fail[step] = exc
    if error == "ordinary" and ordinary == "swallowed":
        out = rig.rough(part, tool, **job)
        assert len(out.segments) == 6  # both poses, their moves as the filters left them
    else:
        with pytest.raises(type(exc)):
            rig.rough(part, tool, **job)


def test_failed_build_goes_on_without_a_model(vt, rig, part, tool):
    rig.fail["for_blank"] = ValueError("no memory for voxels")
    rig.residual_rows = [{"area_mm2": 1.0, "level": -2.0}]
    out = rig.rough(part, tool, carry_stock=True, feed_plane=True, safe_z=5.0)
    rep = out.trunnion_report
    assert out.carried_stock is None
    assert (rep["stock_carried"], rep["feed_plane"], rep["carrier_cell"]) == (False, False, 0.0)
    assert "pose_grid" in rig.names() and "project" not in rig.names()
    assert "apply_feed_plane" not in rig.names() and out.feed_plane_rapid_ids == frozenset()
    # no model, no residual rounds: region rows only
    assert len(rig.clears) == 2 and all("unreachable_cells" not in r
                                        for r in rep["residual_islands"])


def test_failed_carve_drops_the_model_for_the_rest_of_the_job(vt, rig, part, tool):
    rig.fail["carve"] = RuntimeError("carve failed")
    rig.residual_rows = [{"area_mm2": 2.0, "level": -3.0}]
    out = rig.rough(part, tool, o(vt, (0, 0), (30, 0), (60, 0)), carry_stock=True)
    rep = out.trunnion_report
    assert rig.names().count("carve") == 1  # only the first pose carved
    assert [r["segments"] for r in rep["orientations"]] == [3, 3, 3]
    assert [kw["stock_map"] for kw in rig.clears] == [None, None, None]
    assert rig.names().count("owed") == 1  # owed voxels only while the model lived
    assert out.carried_stock is None and not rep["stock_carried"]
    assert all("unreachable_cells" not in r for r in rep["residual_islands"])


def test_feed_plane_failure_keeps_what_the_last_step_left(vt, rig, part, tool):
    # inserted identities that cannot join the set: the pose keeps the feed plane's moves
    rig.inserted_ids = ["not a set"]
    out = rig.rough(part, tool, feed_plane=True, safe_z=5.0)
    rep = out.trunnion_report
    assert [r["segments"] for r in rep["orientations"]] == [4, 4]
    assert rep["feed_plane_lowered"] == 0 and out.feed_plane_rapid_ids == frozenset()
    # a failure before the host's moves came in: the pose keeps its filtered moves
    rig.inserted_ids = None
    rig.fail["footprint_max"] = KeyError("heights")
    out = rig.rough(part, tool, feed_plane=True, safe_z=5.0)
    assert [r["segments"] for r in out.trunnion_report["orientations"]] == [3, 3]


def test_a_failing_residual_clearing_skips_the_pose_for_that_round(vt, rig, part, tool):
    rig.residual_rows = [{"area_mm2": 1.0, "level": -2.0}]
    tries = []

    def moves(kw):
        if "coverage_report" in kw:
            return 3
        tries.append(kw["progress_label"])
        if kw["progress_label"].startswith("3+2 residual 1/3 (tilt 0"):
            raise ValueError("clearing failed")
        return 1
    rig.moves = moves
    out = rig.rough(part, tool, carry_stock=True)
    rows = [r for r in out.trunnion_report["orientations"] if "residual_round" in r]
    assert [(r["orientation"], r["residual_round"]) for r in rows] == [
        ((30.0, 90.0), 1), ((0.0, 0.0), 2), ((30.0, 90.0), 2), ((0.0, 0.0), 3), ((30.0, 90.0), 3)]
    assert len(tries) == 6


@pytest.mark.parametrize("exc", [_cancel.ToolpathCancelled(), Outside()])
def test_the_residual_clearing_guard_lets_cancel_and_outside_failures_out(vt, rig, part, tool,
                                                                          exc):
    rig.residual_rows = [{"area_mm2": 1.0, "level": -2.0}]
    rig.moves = lambda kw: 3 if "coverage_report" in kw else (_ for _ in ()).throw(exc)
    with pytest.raises(type(exc)):
        rig.rough(part, tool, carry_stock=True)


def test_a_model_whose_grid_changes_shape_breaks_the_host_contract(vt, rig, part, tool,
                                                                  monkeypatch):
    def carve(self, tips, axis):
        self.occ = np.ones((2, 2, 2))
    monkeypatch.setattr(Model, "carve_poses", carve)
    rig.residual_rows = [{"area_mm2": 1.0, "level": -2.0}]
    with pytest.raises(RuntimeError) as err:
        rig.rough(part, tool, o(vt, (0.0, 0.0)), carry_stock=True)
    assert str(err.value) == ("the stock model gave an occupancy grid of shape (2, 2, 2), where "
                              "the owed voxels were marked on (4, 4, 4)")


def test_a_failing_carve_in_a_round_ends_the_job(vt, rig, part, tool, monkeypatch):
    rig.residual_rows = [{"area_mm2": 1.0, "level": -2.0}]
    orig = Model.carve_poses

    def carve(self, tips, axis):
        if len(tips) == 1:
            raise RuntimeError("carve failed")
        orig(self, tips, axis)
    monkeypatch.setattr(Model, "carve_poses", carve)
    rig.moves = lambda kw: 3 if "coverage_report" in kw else 1
    with pytest.raises(RuntimeError, match="carve failed"):
        rig.rough(part, tool, carry_stock=True)


def test_cancel_is_polled_before_each_pose_and_each_round(vt, rig, part, tool, monkeypatch):
    polls = []
    monkeypatch.setattr(vt, "check_cancel", lambda: polls.append(len(rig.log)))
    rig.residual_rows = [{"area_mm2": 1.0, "level": -2.0}]
    rig.moves = lambda kw: 3 if "coverage_report" in kw else 1
    rig.rough(part, tool, carry_stock=True)
    assert len(polls) == 2 + 3


# ---- the main pass -----------------------------------------------------------------------------

def test_plain_rough_passes_exactly_the_first_ten_keywords(vt, rig, part, tool):
    poses = o(vt, (0, 0), (35.0, 90.0), (10, 0), (20, 0), (30, 0))
    rig.residual_rows = [{"area_mm2": 2.5, "level": -4.0, "extra": 1},
                         {"area_mm2": 0.5, "level": -6.0}]
    out = rig.rough(part, tool, poses, stepdown=2, stock_to_leave=1, stepover_pct=40,
                    max_engagement_deg=90, safe_z=8)
    kw = rig.clears[1]
    assert list(kw) == MAIN_KEYS
    label = "3+2 clearing 2/5  (tilt 35, platter 90)"
    assert [kw[k] for k in MAIN_KEYS if k not in ("coverage_report", "residual_report")] == [
        2.0, 1.0, 40, 8, (40.0, 30.0), 90.0, None, label]
    assert type(kw["stepdown"]) is float and type(kw["max_engagement_deg"]) is float
    assert ("progress", label, 1, 5, "starting") in rig.log
    # region rows only, in the host's order; no owed mask without carried planning
    rep = out.trunnion_report
    assert rep["residual_islands"][2:4] == [
        {"orientation": (35.0, 90.0), "islands": 1, "area_mm2": 2.5, "level": -4.0},
        {"orientation": (35.0, 90.0), "islands": 1, "area_mm2": 0.5, "level": -6.0}]
    assert len(rep["residual_islands"]) == 10 and rep["residual_area_mm2"] == 15.0
    assert "owed" not in rig.names() and "pose_grid" not in rig.names()


def test_carried_rough_projects_from_the_second_pose_on(vt, rig, part, tool):
    out = rig.rough(part, tool, o(vt, (0, 0), (30, 90), (60, 0)), carry_stock=True)
    first, second, _ = rig.clears
    assert list(first) == MAIN_KEYS + ["stock_bounds_xy", "stock_top"]
    assert first["stock_map"] is None
    assert first["stock_bounds_xy"] == (-21.0, -16.0, 22.0, 17.0)
    assert first["stock_top"] == 2.5  # the highest rotated blank corner
    assert second["stock_map"] is not None and second["stock_top"] == 4.25  # the map's highest
    assert type(second["stock_top"]) is float
    assert rig.names().count("project") == 2
    # the split: the map's z_bottom and the radius as floats, the footprint grown by both
    split = [e for e in rig.log if e[0] == "split"][0]
    assert split[1:] == (3.0, -31.0, "mask") and type(split[2]) is float
    assert [e for e in rig.log if e[0] == "part_footprint"][0][1] == 3.5
    assert rig.names().index("part_footprint") < rig.names().index("split")
    assert out.trunnion_report["stock_carried"]


@pytest.mark.parametrize("left, row", [
    ({"islands": 0, "area_mm2": 9.0}, None),
    ({"islands": 2, "area_mm2": 3.0}, {"orientation": (30.0, 90.0), "islands": 2, "area_mm2": 3.0}),
    # the split's own "orientation" replaces the pose's and stays first
    ({"area_mm2": 1.0, "orientation": "mine", "islands": True},
     {"orientation": "mine", "area_mm2": 1.0, "islands": True}),
])
def test_island_rows(vt, rig, part, tool, left, row):
    rig.left = left
    out = rig.rough(part, tool, carry_stock=True)
    rows = out.trunnion_report["residual_islands"]
    assert rows == ([] if row is None else [row])
    if row is not None:
        assert list(rows[0]) == list(row)


def test_owed_voxels_of_every_region_are_marked(vt, rig, part, tool, monkeypatch):
    rig.residual_rows = [{"area_mm2": 1.0, "level": -1.0}, {"area_mm2": 2.0, "level": -2.0}]
    cells = iter([[(0, 0, 0)], [(3, 3, 3)]])  # the regions of pose 1, then of pose 2
    owed = rig.owed_from_regions

    def owed_from_regions(*args):
        rig.owed_cells = next(cells)
        return owed(*args)
    monkeypatch.setattr(vt._carried, "owed_from_regions", owed_from_regions)
    rig.moves = lambda kw: 3 if "coverage_report" in kw else 0
    rig.rough(part, tool, carry_stock=True)
    assert [e[1] for e in rig.log if e[0] == "owed"] == [2, 2]  # both rows of each pose
    first_round = [e for e in rig.log if e[0] == "project" and e[1] == ["only"]][0]
    assert first_round[2] == [[0, 0, 0], [3, 3, 3]]


def test_filters_run_in_this_strategys_order(vt, rig, part, tool, monkeypatch):
    seen = []
    for name in ("_drop_into_fixture", "_drop_below_z", "_pose_envelope", "_drop_too_deep",
                 "_deepest_kept", "_drop_spindle_collisions"):
        real = getattr(vt, name)

        def wrapper(*args, _real=real, _name=name):
            seen.append((_name, args))
            return _real(*args)
        monkeypatch.setattr(vt, name, wrapper)
    rig.residual_rows = [{"area_mm2": 1.0, "level": -2.0}]
    rig.moves = lambda kw: 3 if "coverage_report" in kw else 1
    rig.rough(part, tool, o(vt, (0, 90)), carry_stock=True, fixture_radius=70.0, safe_z=9.0)
    names = [n for n, _ in seen]
    order = ["_drop_into_fixture", "_drop_below_z", "_pose_envelope", "_drop_too_deep",
             "_deepest_kept", "_drop_spindle_collisions"]
    assert names == order * (len(names) // 6) and len(names) >= 12  # main pass, then rounds
    fixture = dict(seen)["_drop_into_fixture"]
    assert fixture[3:] == (70.0, pytest.approx(-30.0), 9.0)  # plane at the seated part's bottom
    spindle_mesh = dict(seen)["_drop_spindle_collisions"][3]
    assert spindle_mesh.bounds[0][2] == pytest.approx(-30.0)  # the seated mesh, not the posed


class Recording(Segment):
    """A move that records the order its rotary angles are stamped in."""
    __slots__ = ("order",)

    def __setattr__(self, name, value):
        if name in ("b_deg", "c_deg") and hasattr(self, "order"):
            self.order.append(name)
        super().__setattr__(name, value)


def test_every_kept_move_is_stamped_c_then_b(vt, rig, part, tool, monkeypatch):
    made = []

    def clear(mesh, tool, **kw):
        rig.clears.append(kw)
        segs = []
        for i in range(2):
            s = Recording(float(i), 0.0, 0.0, None, MoveType.FEED)
            s.order = []
            segs.append(s)
        made.extend(segs)
        return types.SimpleNamespace(segments=segs)
    monkeypatch.setattr(strategy_pkg.adaptive, "adaptive_clear", clear)
    out = rig.rough(part, tool, o(vt, (20.0, 45.0), (-10.0, 180.0)), feed_plane=True, safe_z=5.0)
    assert all(s.order == ["c_deg", "b_deg"] for s in made)
    assert [(s.b_deg, s.c_deg) for s in out.segments] == [(20.0, 45.0)] * 3 + [(-10.0, 180.0)] * 3
    assert out.segments[0].move == MoveType.RAPID  # the feed plane's rapid is stamped too
    assert out.segments[1:3] == made[:2]  # the host's own objects, stamped in place


# ---- the feed plane ----------------------------------------------------------------------------

def test_feed_plane_protocol(vt, rig, part, tool, monkeypatch):
    monkeypatch.setattr(vt, "_POSE_MAP_SAMPLES", 150)  # read when the strategy runs
    rig.samples = 101
    out = rig.rough(part, tool, o(vt, (30.0, 0.0)), feed_plane=True, safe_z=7,
                    feed_plane_increment=2)
    names = rig.names()
    fp = names[names.index("samples"):names.index("apply_feed_plane") + 1]
    assert fp == ["samples", "rotate_corners", "sampling_error", "project_blank", "planes",
                  "footprint_max", "apply_feed_plane"]
    log = {e[0]: e[1:] for e in rig.log}
    assert log["samples"] == (150,)
    assert log["sampling_error"] == (40.0 / 100, 30.0)  # the wider side over samples - 1
    assert log["project_blank"] == (101,)
    assert log["planes"] == ([("clearance", 7.0), ("feed_increment", 2.0)],)
    assert log["footprint_max"] == ("heights", 3.0)
    assert log["apply_feed_plane"] == ("pose", "footprint", {"proved_above_blank": True})
    rep = out.trunnion_report
    assert rep["feed_plane"] and rep["feed_plane_lowered"] == 1
    assert rep["feed_plane_increment"] == 2.0 and not rep["stock_carried"]
    assert out.feed_plane_rapid_ids == frozenset({id(out.segments[0])})
    assert type(out.feed_plane_rapid_ids) is frozenset
    assert "carve" not in rig.names() and out.carried_stock.occ.all()
    assert out.carried_stock.trunnion_stock_setup == (tuple(rep["pivot"]), BOX)


@pytest.mark.parametrize("samples, pitch", [(1, 0.0), (0, 0.0), (2, 40.0)])
def test_feed_plane_pitch(vt, rig, part, tool, samples, pitch):
    rig.samples = samples
    rig.rough(part, tool, o(vt, (0.0, 0.0)), feed_plane=True, safe_z=5.0)
    assert [e[1] for e in rig.log if e[0] == "sampling_error"] == [pitch]


def test_a_pose_over_the_sampling_error_is_denied_the_feed_plane(vt, rig, part, tool):
    rig.sampling_error = lambda tilt: 1.5 if tilt > 20 else 1.0  # equal to the increment passes
    out = rig.rough(part, tool, o(vt, (0, 0), (30, 0), (45, 0)), feed_plane=True, safe_z=5.0)
    rep = out.trunnion_report
    assert rep["feed_plane_unsafe_tilt"] == 2 and rep["feed_plane_lowered"] == 1
    assert [r["segments"] for r in rep["orientations"]] == [4, 3, 3]


@pytest.mark.parametrize("kw", [{"safe_z": None}, {"stock": None, "safe_z": 5.0}])
def test_no_feed_plane_without_a_safe_height_or_a_blank(vt, rig, part, tool, kw):
    out = rig.rough(part, tool, feed_plane=True, **kw)
    assert "samples" not in rig.names() and out.feed_plane_rapid_ids == frozenset()
    rep = out.trunnion_report
    assert rep["feed_plane_lowered"] == 0 and rep["feed_plane_unsafe_tilt"] == 0
    assert rep["feed_plane"] == (kw.get("stock", STOCK) is not None)  # asked for and possible


# ---- residual rounds ---------------------------------------------------------------------------

def owing(rig, round_moves):
    """Main pass: 3 moves and one region per pose; rounds: `round_moves(kw)` moves."""
    rig.residual_rows = [{"area_mm2": 1.0, "level": -2.0}]
    rig.moves = lambda kw: 3 if "coverage_report" in kw else round_moves(kw)


def test_round_keywords_label_and_projection(vt, rig, part, tool, monkeypatch):
    owing(rig, lambda kw: 1)
    monkeypatch.setattr(vt, "_RESIDUAL_ROUNDS", 2)
    out = rig.rough(part, tool, o(vt, (0, 0), (35.0, 90.0)), carry_stock=True, stock_xy=[5, 6],
                    stepdown=2, stock_to_leave=1, max_engagement_deg=60)
    kw = rig.clears[3]
    assert list(kw) == ROUND_KEYS
    assert kw["progress_label"] == ROUND_TEXT % (1, 2, 35.0, 90.0)
    assert [kw[k] for k in ROUND_KEYS[:6]] == [2.0, 1.0, None, None, (5, 6), 60.0]
    assert kw["stock_bounds_xy"] == (-21.0, -16.0, 22.0, 17.0)  # the whole blank in the pose
    assert kw["stock_top"] == 4.25 and kw["residual_report"] == []
    assert [e for e in rig.log if e[0] == "project"][-1][1] == ["only"]
    # rounds report no progress of their own
    assert len([e for e in rig.log if e[0] == "progress"]) == 2
    rows = out.trunnion_report["orientations"]
    assert [r.get("residual_round") for r in rows] == [None, None, 1, 1, 2, 2]
    assert list(rows[2]) == ["orientation", "segments", "dropped_into_fixture", "residual_round"]


def test_round_label_in_round_two_of_three(vt, rig, part, tool):
    owing(rig, lambda kw: 1)
    rig.rough(part, tool, o(vt, (35.0, 90.0)), carry_stock=True)
    assert [kw["progress_label"] for kw in rig.clears[1:]] == [
        ROUND_TEXT % (r, 3, 35.0, 90.0) for r in (1, 2, 3)]


@pytest.mark.parametrize("case, rows, summary", [
    ("no region", 0, None),          # owed mask all false: no round, no summary
    ("carved away", 0, (0, 0.0)),    # the main pass carved every owed voxel
    ("nothing in view", 0, (1, 0.125)),
    ("every move filtered", 0, (1, 0.125)),
    ("faceplate takes every move", 0, (1, 0.125)),  # its faceplate count is added nowhere
    ("every clearing fails", 0, (1, 0.125)),
    ("progress", 6, (1, 0.125)),     # three rounds over two poses
    ("one round", 2, (1, 0.125)),    # _RESIDUAL_ROUNDS read when the rounds run
])
def test_round_stop_rules_and_summary(vt, rig, part, tool, monkeypatch, case, rows, summary):
    owing(rig, lambda kw: 1)
    kw = {"carry_stock": True}
    if case == "no region":
        rig.residual_rows = []
    elif case == "carved away":
        monkeypatch.setattr(Model, "carve_poses", carve_all)
    elif case == "nothing in view":
        rig.cut = False
    elif case in ("every move filtered", "faceplate takes every move"):
        if case == "every move filtered":
            kw["max_z_depth"] = 0.5  # round moves sit below it; the main pass's do not
            round_z = -1.0
        else:
            kw["fixture_radius"] = 500.0  # round moves far below the faceplate
            round_z = -200.0
        rig.moves = lambda k: 3 if "coverage_report" in k else 2
        orig = rig.adaptive_clear

        def clear(mesh, tool, **k):
            tp = orig(mesh, tool, **k)
            for s in tp.segments:
                s.z = round_z if "coverage_report" not in k else 0.0
            return tp
        monkeypatch.setattr(strategy_pkg.adaptive, "adaptive_clear", clear)
    elif case == "every clearing fails":
        rig.moves = lambda k: 3 if "coverage_report" in k else (_ for _ in ()).throw(
            ValueError("clearing failed"))
    elif case == "one round":
        monkeypatch.setattr(vt, "_RESIDUAL_ROUNDS", 1)
    out = rig.rough(part, tool, **kw)
    rep = out.trunnion_report
    round_rows = [r for r in rep["orientations"] if "residual_round" in r]
    assert len(round_rows) == rows
    assert all(r["segments"] > 0 for r in round_rows)
    last = rep["residual_islands"][-1] if rep["residual_islands"] else {}
    if summary is None:
        assert "unreachable_cells" not in last
    else:
        assert list(last) == ["unreachable_cells", "unreachable_mm3"]
        assert (last["unreachable_cells"], last["unreachable_mm3"]) == summary
        assert type(last["unreachable_cells"]) is int
    # every faceplate drop the report counts belongs to a row
    assert rep["dropped_into_fixture"] == sum(r["dropped_into_fixture"] for r in rep["orientations"])
    if case in ("every move filtered", "faceplate takes every move", "every clearing fails"):
        assert len(rig.clears) == 4  # one round only: it kept nothing
    if case == "every move filtered":
        assert rep["dropped_max_depth"] == 4 and rep["dropped_into_fixture"] == 0


def test_summary_volume(vt, rig, part, tool):
    owing(rig, lambda kw: 0)  # rounds keep nothing: one round, then the summary
    rig.owed_cells = [(0, 0, k) for k in range(4)] + [(1, 1, k) for k in range(4)] + [(2, 2, 0),
                                                                                      (2, 2, 1)]
    out = rig.rough(part, tool, carry_stock=True)
    last = out.trunnion_report["residual_islands"][-1]
    assert last == {"unreachable_cells": 10, "unreachable_mm3": 1.25}
    assert out.trunnion_report["residual_area_mm2"] == 2.0  # the summary adds nothing


def grid(dtype, values, order="C"):
    """A 4 x 4 x 4 grid of dtype, 1 everywhere but the values given at (i, i, i)."""
    a = np.ones((4, 4, 4), dtype=dtype, order=order)
    for i, v in enumerate(values):
        a[i, i, i] = v
    return a


@pytest.mark.parametrize("occ, left", [
    (grid(np.uint8, [0, 1, 2]), 2),
    (grid(bool, [False, True, True]), 2),
    (grid(np.float32, [NAN, -1.0, 0.5]), 1),   # NaN and negatives are not material
    (grid(">f8", [0.0, 2.0, 1e-300]), 2),      # foreign byte order
    (grid(np.int16, [-3, 0, 7], order="F"), 1),
    # views: negative strides, every other column
    (grid(np.float64, [0.0, 1.0, 1.0])[::-1, ::-1, ::-1].copy()[::-1, ::-1, ::-1], 2),
    (np.repeat(grid(np.int64, [5, 0, 0]), 2, axis=1)[:, ::2, :], 1),
    (grid(object, [0, 1, 2.5]), 2),            # no voxel test: compared as the array library does
])
def test_owed_voxels_narrow_to_what_is_still_material(vt, rig, part, tool, occ, left):
    owing(rig, lambda kw: 0)  # the round keeps nothing: one round, then the summary
    rig.owed_cells = [(0, 0, 0), (1, 1, 1), (2, 2, 2)]
    rig.occ = occ
    out = vt.trunnion_adaptive(part, tool, o(vt, (0.0, 0.0)), stock=STOCK, carry_stock=True)
    assert out.trunnion_report["residual_islands"][-1]["unreachable_cells"] == left


# ---- result and report -------------------------------------------------------------------------

def test_report_keys_values_and_invariants(vt, rig, part, tool):
    owing(rig, lambda kw: 2)
    out = rig.rough(part, tool, o(vt, (0, 0), (60, 0)), carry_stock=True, fixture_radius=200.0,
                    safe_z=4.0, max_z_depth=None, max_depth_into_part=-2,
                    spindle=types.SimpleNamespace())
    rep = out.trunnion_report
    assert list(rep) == REPORT_KEYS
    assert out.strategy == "vardo_trunnion_adaptive" and out.tool_id == "T1"
    pivot = vt.seat_part(part, STOCK)[1]
    assert rep["pivot"] == [float(c) for c in pivot] and type(rep["pivot"][0]) is float
    assert (rep["stepdown"], rep["stock_to_leave"], rep["carrier_cell"]) == (1.0, 0.5, 0.5)
    assert (rep["max_z_depth"], rep["max_depth_into_part"]) == (0.0, -2.0)
    assert rep["deepest_into_part"] is None and rep["spindle_modelled"] is False
    assert rep["incoming_stock_used"] is False and rep["feed_plane"] is False
    assert rep["fixture_intrusions"] == vt.fixture_intrusions(out.segments, pivot, 200.0, -30.0)
    # at 60 deg tilt some moves reach into the faceplate: each row carries its own share
    assert rep["dropped_into_fixture"] > 0
    assert rep["dropped_into_fixture"] == sum(r["dropped_into_fixture"] for r in rep["orientations"])
    assert sum(r["segments"] for r in rep["orientations"]) == len(out.segments)
    assert out.carried_stock.trunnion_stock_setup == (tuple(rep["pivot"]), BOX)


def test_deepest_cut_is_rounded(vt, rig, part, tool, monkeypatch):
    monkeypatch.setattr(vt, "_deepest_kept", lambda segs, env: 0.123456)
    out = rig.rough(part, tool)
    assert out.trunnion_report["deepest_into_part"] == 0.1235
    area = out.trunnion_report["residual_area_mm2"]  # no residual rows at all
    assert area == 0.0 and type(area) is float


def test_empty_result_is_refused_with_the_filters_text(vt, rig, part, tool):
    rig.moves = 0
    with pytest.raises(ValueError) as err:
        rig.rough(part, tool)
    assert str(err.value) == "no orientation reached any material; check the pivot and the model"
    # faceplate drops alone: still the reach text, the faceplate count is never part of it
    rig.moves, rig.depth = 3, 25.0  # below the faceplate
    with pytest.raises(ValueError) as err:
        rig.rough(part, tool, fixture_radius=500.0)
    assert str(err.value) == "no orientation reached any material; check the pivot and the model"
    rig.depth = 1.0
    with pytest.raises(ValueError) as err:
        rig.rough(part, tool, max_z_depth=0.5)
    assert str(err.value) == ("every move was filtered out before anything could be emitted: the "
                              "max-Z-below-zero limit dropped 6 moves.")


def test_empty_result_continuing_an_incoming_model_is_returned(vt, rig, part, tool):
    rig.depth = 25.0  # every move below the faceplate
    incoming = stamped(vt)
    out = rig.rough(part, tool, incoming_stock=incoming, fixture_radius=500.0)
    assert out.segments == [] and list(out.trunnion_report) == REPORT_KEYS
    rep = out.trunnion_report
    assert rep["incoming_stock_used"] and rep["dropped_into_fixture"] == 6
    # each pose still writes its row and still asks for its (empty) tool positions
    assert [(r["segments"], r["dropped_into_fixture"]) for r in rep["orientations"]] == [(0, 3)] * 2
    assert [e[1] for e in rig.log if e[0] == "tool_positions"] == [0, 0]
    assert out.carried_stock is not incoming
    assert out.carried_stock.trunnion_stock_setup == incoming.trunnion_stock_setup


# ---- on the stand-in host's own engines --------------------------------------------------------

def test_carried_rough_rest_rough_and_finish_on_the_host_engines(vt, part):
    if not hasattr(strategy_pkg.adaptive, "adaptive_clear"):
        pytest.skip("the stand-in host has no roughing engines yet")
    poses = o(vt, (0.0, 0.0), (35.0, 90.0))
    out = vt.trunnion_adaptive(part, Tool("F6", 6.0, flute_length=20.0, kind="flat"), poses,
                               stock=STOCK, stepdown=4.0, carry_stock=True, feed_plane=True,
                               safe_z=20.0, fixture_radius=80.0)
    rep = out.trunnion_report
    assert rep["dropped_into_fixture"] == sum(r["dropped_into_fixture"] for r in rep["orientations"])
    assert sum(r["segments"] for r in rep["orientations"]) == len(out.segments)
    for row in rep["orientations"]:
        assert row["segments"] > 0 or "residual_round" not in row
    ids = {id(s) for s in out.segments}
    assert out.feed_plane_rapid_ids and out.feed_plane_rapid_ids <= ids
    assert {(s.b_deg, s.c_deg) for s in out.segments} == {(0.0, 0.0), (35.0, 90.0)}
    # the host links the poses, telling the feed plane's approaches by their identities
    n = len(out.segments)
    assert vt.whole_part_links(out, 40.0, out.feed_plane_rapid_ids) is out
    assert len(out.segments) > n
    model = out.carried_stock
    left = int((model.occ > 0).sum())
    assert 0 < left < model.occ.size  # the blank lost material and some stands
    # a rest rough with a smaller tool continues the model without changing it
    rest = vt.trunnion_adaptive(part, Tool("F3", 3.0, flute_length=20.0, kind="flat"), poses,
                                stock=STOCK, stepdown=4.0, incoming_stock=model, safe_z=20.0)
    assert int((model.occ > 0).sum()) == left
    assert rest.carried_stock is not model
    assert int((rest.carried_stock.occ > 0).sum()) <= left
    assert rest.trunnion_report["incoming_stock_used"]
    fin = vt.trunnion_indexed(part, Tool("B4", 4.0, flute_length=15.0, kind="ball"), poses,
                              stock=STOCK, nx=30, carried_stock=rest.carried_stock, safe_z=20.0)
    assert fin.trunnion_report["finish_stock_checked_samples"] > 0
