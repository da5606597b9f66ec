"""Start-up: the entry point, what the load binds and in which order, the constants taken from
the host at load, and loads that fail. Anything about the load itself runs in a fresh interpreter
(see _child.py); reading the loaded namespace runs here."""
import inspect
import pydoc
import shutil
import subprocess

import pytest

import _child

# The namespace after start-up, in binding order. Functions of later subsystems may not be built
# yet: they are allowed to be missing, but never to be out of place.
DEPENDENCIES = ["math", "np", "trimesh"]
HOST_NAMES = [
    "_depthmod", "_spindle", "_trunnion", "_carried", "Tool", "DropCutter", "RaycastDropCutter",
    "_ta", "report_progress", "ToolpathCancelled", "check_cancel", "resolve_stepover",
    "_heights", "_planes", "MoveType", "Segment", "Toolpath",
]
AFTER_HOST = [
    "_FIXTURE", "DEFAULT_TILT_LIMIT_DEG", "_RESIDUAL_ROUNDS", "_CARRIER_CELL",
    "DEFAULT_FACE_TO_PIVOT",
    "Orientation",
    "default_pivot", "stock_height",
    "AUTO_TOP_ALLOWANCE",
    "stock_shortfall", "require_part_fits", "auto_stock", "seat_part", "ring",
    "default_orientations", "_rotation", "_transform", "assign_faces",
    "whole_part_orientations", "visible_face_owners", "whole_part_clearance", "_is_approach",
    "whole_part_links",
    "_FRONT_FACING_EPS",
    "_column_faces", "_bridge", "_drop_below_z", "_pose_envelope", "_deepest_kept",
    "_drop_too_deep", "_drop_spindle_collisions", "_drop_into_fixture", "_why_nothing",
    "_POSE_MAP_SAMPLES",
    "trunnion_adaptive", "trunnion_indexed", "_finish_stock_check", "fixture_intrusions",
]
# bound by the setup-geometry start-up, so never allowed to be missing
ALWAYS_PRESENT = set(DEPENDENCIES + HOST_NAMES + AFTER_HOST[:AFTER_HOST.index("assign_faces") + 1]
                     + ["_FRONT_FACING_EPS", "_POSE_MAP_SAMPLES"])


def test_namespace_is_bound_in_startup_order(so_path):
    names = _child.run(so_path, """
        emit([n for n in vars(load()) if not (n.startswith("__") and n.endswith("__"))])
    """)
    first_host = names.index("_depthmod")
    deps = [n for n in names[:first_host] if n in DEPENDENCIES]
    assert deps == DEPENDENCIES
    rest = names[first_host:]
    assert rest == [n for n in HOST_NAMES + AFTER_HOST if n in ALWAYS_PRESENT or n in rest]


def test_entry_point_is_multi_phase_and_the_only_export(so_path):
    # creating the module runs nothing; the single execution step binds everything
    before, after, has_all = _child.run(so_path, """
        import importlib.util
        where = importlib.util.spec_from_file_location("vardo_trunnion", SO)
        mod = importlib.util.module_from_spec(where)
        before = [n for n in vars(mod) if not n.startswith("__")]
        sys.modules["vardo_trunnion"] = mod  # registered before it runs, as the host's loader does
        where.loader.exec_module(mod)
        emit([before, "Orientation" in vars(mod), hasattr(mod, "__all__")])
    """)
    assert before == [] and after and not has_all

    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", so_path], capture_output=True, text=True,
                         check=True).stdout
    assert [line.split()[-1] for line in out.splitlines() if line.strip()] == [
        "PyInit_vardo_trunnion"]


def test_host_names_are_the_host_objects(vt):
    import math

    import numpy
    import trimesh

    import quenvel.stock.sizing
    import quenvel.strategy._cancel
    import quenvel.toolpath.types
    import quenvel.trunnion

    assert vt.math is math and vt.np is numpy and vt.trimesh is trimesh
    assert vt._trunnion is quenvel.trunnion
    assert vt.Segment is quenvel.toolpath.types.Segment
    assert vt.MoveType is quenvel.toolpath.types.MoveType
    assert vt.ToolpathCancelled is quenvel.strategy._cancel.ToolpathCancelled
    assert vt.AUTO_TOP_ALLOWANCE is quenvel.stock.sizing.AUTO_TOP_ALLOWANCE
    assert isinstance(vt._FIXTURE, quenvel.trunnion.TrunnionGeometry)
    assert isinstance(vt.__doc__, str) and vt.__doc__.strip()


@pytest.mark.parametrize("name, value", [
    ("DEFAULT_TILT_LIMIT_DEG", 110.0),
    ("DEFAULT_FACE_TO_PIVOT", 50.0),
    ("_RESIDUAL_ROUNDS", 3),
    ("_CARRIER_CELL", None),
    ("_FRONT_FACING_EPS", 1e-06),
    ("_POSE_MAP_SAMPLES", 200),
])
def test_constants(vt, name, value):
    got = getattr(vt, name)
    assert got == value and type(got) is type(value)


@pytest.mark.parametrize("name, signature", [
    ("stock_height", "(stock)"),
    ("require_part_fits", "(mesh, stock, part_offset=(0.0, 0.0, 0.0))"),
    ("auto_stock", "(mesh, margin=2.0, top_margin=None)"),
    ("seat_part", "(mesh, stock=None, face_to_pivot=50.0, part_offset=(0.0, 0.0, 0.0))"),
    ("default_pivot", "(mesh, face_to_pivot=50.0)"),
    ("ring", "(tilt_deg: 'float', n_around: 'int', start_deg: 'float' = 0.0) -> 'list[Orientation]'"),
    ("default_orientations", "(n_around: 'int' = 4, tilt_deg: 'float' = 35.0) -> 'list[Orientation]'"),
    ("_transform", "(tilt_deg: 'float', platter_deg: 'float', pivot: 'np.ndarray') -> 'np.ndarray'"),
    ("assign_faces",
     "(mesh: 'trimesh.Trimesh', orientations: 'Sequence[Orientation]') -> 'np.ndarray'"),
])
def test_help_and_signature_show_the_parameters(vt, name, signature):
    fn = getattr(vt, name)
    assert str(inspect.signature(fn)) == signature
    assert f"{name}{signature}" in pydoc.plain(pydoc.render_doc(fn))


# A stand-in fixture description whose defaults differ from the host's, installed before loading;
# afterwards the host's description and the module's constants are changed again.
_TILT30 = """
    import dataclasses
    import trimesh
    import quenvel.trunnion as tr
    from quenvel.config.tool import Tool

    @dataclasses.dataclass
    class Tilt30(tr.TrunnionGeometry):
        tilt_limit_deg: float = 30
        face_to_pivot: float = 12.5

    @dataclasses.dataclass
    class Tilt60(tr.TrunnionGeometry):
        tilt_limit_deg: float = 60.0
        face_to_pivot: float = 99.0

    tr.TrunnionGeometry = Tilt30
    vt = load()
    part = trimesh.creation.box(extents=(20.0, 20.0, 10.0))
    part.apply_translation((0.0, 0.0, 5.0))  # underside at Z 0
    tool = Tool("T1", 6.0)
    steep = [vt.Orientation(35.0, 0.0)]

    def strategies(**kw):
        return {name: failure(lambda: getattr(vt, name)(part, tool, steep, **kw))
                for name in ("trunnion_indexed", "trunnion_adaptive") if hasattr(vt, name)}

    def defaults():
        return {
            "seat_pivot": vt.seat_part(part)[1].tolist(),
            "seat_pivot_blank": vt.seat_part(part, {"z": 15})[1].tolist(),
            "default_pivot": vt.default_pivot(part).tolist(),
            "tilt_refusals": strategies(),
        }

    out = {
        "constants": [vt.DEFAULT_TILT_LIMIT_DEG, type(vt.DEFAULT_TILT_LIMIT_DEG).__name__,
                      vt.DEFAULT_FACE_TO_PIVOT, type(vt._FIXTURE).__name__],
        "at_load": defaults(),
        "overridden": {
            "seat_pivot": vt.seat_part(part, None, 7.0)[1].tolist(),
            "default_pivot": vt.default_pivot(part, face_to_pivot=7.0).tolist(),
            # a limit of 40 lets tilt 35 through: the next refusal is the part-fits one
            "tilt_refusals": strategies(tilt_limit_deg=40.0, stock={"z": 5.0}),
        },
    }
    tr.TrunnionGeometry = Tilt60
    out["host_changed"] = defaults()
    out["constants_after_host_change"] = [vt.DEFAULT_TILT_LIMIT_DEG, vt.DEFAULT_FACE_TO_PIVOT]
    vt.DEFAULT_TILT_LIMIT_DEG, vt.DEFAULT_FACE_TO_PIVOT = 60.0, 99.0
    out["constants_rebound"] = defaults()
    emit(out)
"""

_TILT_MSG = ("tilt of 35.0 deg exceeds the 30.0 deg limit for this fixture. The cradle sweeps "
             "below the pivot, so raise tilt_limit_deg only after measuring what the machine "
             "really clears.")
_STRATEGY_TILT_MSG = {
    "trunnion_indexed": _TILT_MSG,
    "trunnion_adaptive": "tilt of 35.0 deg exceeds the 30.0 deg limit for this fixture.",
}
_TOO_TALL = ("the part is taller than the blank: part 10.00 mm + Z offset 0.00 mm needs more than "
             "the 5.00 mm of stock above the faceplate (short by 5.00 mm). Raise the stock height "
             "or lower the part Z offset.")


@pytest.fixture(scope="module")
def tilt30(so_path):
    return _child.run(so_path, _TILT30)


def test_fixture_defaults_are_taken_once_at_load(tilt30):
    # the host's values are used as given: an integer limit stays an integer
    assert tilt30["constants"] == [30, "int", 12.5, "Tilt30"]
    assert tilt30["constants_after_host_change"] == [30, 12.5]
    at_load = tilt30["at_load"]
    assert at_load["seat_pivot"] == [0.0, 0.0, -12.5]
    assert at_load["seat_pivot_blank"] == [0.0, 0.0, -27.5]
    assert at_load["default_pivot"] == [0.0, 0.0, -12.5]
    assert at_load["tilt_refusals"] == {
        name: {"type": "ValueError", "message": _STRATEGY_TILT_MSG[name]}
        for name in at_load["tilt_refusals"]}
    assert "trunnion_indexed" in at_load["tilt_refusals"]


@pytest.mark.parametrize("when", ["host_changed", "constants_rebound"])
def test_later_changes_leave_the_defaults_alone(tilt30, when):
    assert tilt30[when] == tilt30["at_load"]


def test_a_caller_overrides_the_defaults_for_one_call(tilt30):
    over = tilt30["overridden"]
    assert over["seat_pivot"] == [0.0, 0.0, -7.0]
    assert over["default_pivot"] == [0.0, 0.0, -7.0]
    assert over["tilt_refusals"] == {
        name: {"type": "ValueError", "message": _TOO_TALL} for name in over["tilt_refusals"]}


def test_fixture_is_made_once_without_arguments_and_read_for_two_values(so_path):
    calls, reads, kept = _child.run(so_path, """
        import quenvel.trunnion as tr
        calls, reads = [], []

        class Fixture:
            def __getattr__(self, name):
                reads.append(name)
                return {"tilt_limit_deg": 45.0, "face_to_pivot": 20.0}[name]

        made = Fixture()
        def geometry(*args, **kwargs):
            calls.append([list(args), kwargs])
            return made
        tr.TrunnionGeometry = geometry
        vt = load()
        emit([calls, reads, vt._FIXTURE is made])
    """)
    assert calls == [[[], {}]]
    assert reads == ["tilt_limit_deg", "face_to_pivot"]
    assert kept


# Each failing load: the patch applied to the host before loading, then the exception expected.
_FAILING_LOADS = {
    "no_top_allowance": (
        "import quenvel.stock.sizing as hm; del hm.AUTO_TOP_ALLOWANCE",
        "ImportError",
        "cannot import name 'AUTO_TOP_ALLOWANCE' from 'quenvel.stock.sizing' ({file})",
        "quenvel.stock.sizing"),
    "no_stepover_function": (
        "import quenvel.strategy.stepover as hm; del hm.resolve_stepover",
        "ImportError",
        "cannot import name 'resolve_stepover' from 'quenvel.strategy.stepover' ({file})",
        "quenvel.strategy.stepover"),
    "no_spindle_module": (
        "hm = None; sys.modules['quenvel.spindle'] = None",
        "ModuleNotFoundError",
        "import of quenvel.spindle halted; None in sys.modules",
        None),
    "fixture_lacks_face_to_pivot": (
        "hm = None\n"
        "import quenvel.trunnion as tr\n"
        "class Bare:\n"
        "    tilt_limit_deg = 110.0\n"
        "tr.TrunnionGeometry = Bare",
        "AttributeError",
        "'Bare' object has no attribute 'face_to_pivot'",
        None),
}


@pytest.mark.parametrize("case", sorted(_FAILING_LOADS))
def test_a_failed_load_leaves_no_module(so_path, case):
    patch, kind, message, name = _FAILING_LOADS[case]
    got = _child.run(so_path, patch + """
import sys
try:
    load()
except BaseException as exc:
    emit({"type": type(exc).__name__, "message": str(exc),
          "name": getattr(exc, "name", None) if isinstance(exc, ImportError) else None,
          "file": getattr(hm, "__file__", None),
          "left": "vardo_trunnion" in sys.modules})
else:
    emit("loaded")
""")
    assert got != "loaded"
    assert (got["type"], got["message"]) == (kind, message.format(file=got["file"]))
    if name is not None:
        assert got["name"] == name
    assert got["left"] is False


def test_a_raising_fixture_fails_the_load_with_its_own_exception(so_path):
    same, left, reloaded = _child.run(so_path, """
        import sys
        import quenvel.trunnion as tr
        original = tr.TrunnionGeometry

        class FixtureFault(Exception):
            pass
        raised = FixtureFault("no fixture description")
        def geometry():
            raise raised
        tr.TrunnionGeometry = geometry
        try:
            load()
        except FixtureFault as exc:
            same = exc is raised
        left = "vardo_trunnion" in sys.modules
        # once the host is whole again the module loads normally
        tr.TrunnionGeometry = original
        emit([same, left, load().DEFAULT_TILT_LIMIT_DEG])
    """)
    assert same is True and left is False and reloaded == 110.0


def test_a_host_without_near_net_box_loads_and_only_auto_stock_fails(so_path):
    got = _child.run(so_path, """
        import trimesh
        import quenvel.stock.sizing as sizing
        near_net_box = sizing.near_net_box
        del sizing.near_net_box
        vt = load()
        part = trimesh.creation.box(extents=(10.0, 10.0, 10.0))
        out = {"height": vt.stock_height({"z": 12}),
               "auto": failure(lambda: vt.auto_stock(part)),
               "file": sizing.__file__}
        sizing.near_net_box = near_net_box  # found again on the next call
        out["auto_after"] = vt.auto_stock(part, 1.0, 0.5)
        emit(out)
    """)
    assert got["height"] == 12.0
    assert got["auto"] == {
        "type": "ImportError",
        "message": f"cannot import name 'near_net_box' from 'quenvel.stock.sizing' ({got['file']})"}
    assert got["auto_after"] == {"kind": "box", "x": 12.0, "y": 12.0, "z": 10.5}


def test_load_takes_the_hosts_top_allowance_as_given(so_path):
    got = _child.run(so_path, """
        import quenvel.stock.sizing as sizing
        sizing.AUTO_TOP_ALLOWANCE = 3.25
        vt = load()
        sizing.AUTO_TOP_ALLOWANCE = 9.0
        emit(vt.AUTO_TOP_ALLOWANCE)
    """)
    assert got == 3.25


def test_functions_kept_by_the_host_outlive_the_module_object(so_path):
    got = _child.run(so_path, """
        import gc, sys
        vt = load()
        ring, seat = vt.ring, vt.seat_part
        del sys.modules["vardo_trunnion"], vt
        gc.collect()
        emit([o.as_tuple() for o in ring(35.0, 2)])
    """)
    assert got == [[35.0, 0.0], [35.0, 180.0]]
