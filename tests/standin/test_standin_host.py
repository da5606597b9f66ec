import io
import sys

import pytest

from quenvel import vardo
from quenvel.config.tool import Tool
from quenvel.progress import report_progress
from quenvel.strategy._cancel import ToolpathCancelled, check_cancel, clear_cancel, request_cancel
from quenvel.strategy.stepover import resolve_stepover

NAME = "vardo_standin_probe"


@pytest.fixture
def no_probe():
    sys.modules.pop(NAME, None)
    yield
    sys.modules.pop(NAME, None)


def test_load_registers_the_module_while_it_runs(tmp_path, no_probe):
    path = tmp_path / "good.py"
    path.write_text(f"import sys\nSEEN = sys.modules[{NAME!r}] is sys.modules[__name__]\n")
    module = vardo.load(path, name=NAME)
    assert module.SEEN and sys.modules[NAME] is module


def test_failed_load_leaves_nothing_behind(tmp_path, no_probe):
    path = tmp_path / "bad.py"
    path.write_text("import sys\nsys.modules[__name__].half = True\nraise RuntimeError('boom')\n")
    with pytest.raises(RuntimeError, match="^boom$"):
        vardo.load(path, name=NAME)
    assert NAME not in sys.modules

    # a module loaded earlier under the same name survives a failed reload
    good = tmp_path / "good.py"
    good.write_text("")
    earlier = vardo.load(good, name=NAME)
    with pytest.raises(RuntimeError):
        vardo.load(path, name=NAME)
    assert sys.modules[NAME] is earlier


class Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_draws_one_live_line_on_a_terminal(monkeypatch):
    term = Terminal()
    monkeypatch.setattr(sys, "stderr", term)
    report_progress("3+2 finishing", 0, 2, "orientation 1/2  (tilt 35, platter 0)")
    report_progress("3+2 finishing", 1, 2)
    first = "[1/2] 3+2 finishing: orientation 1/2  (tilt 35, platter 0)"
    second = "[2/2] 3+2 finishing"
    assert term.getvalue() == "\r" + first + "\r" + second + " " * (len(first) - len(second)) + "\n"

    piped = io.StringIO()
    monkeypatch.setattr(sys, "stderr", piped)
    assert report_progress("x", 0, 1) is None
    assert piped.getvalue() == ""


def test_cancel_raises_until_cleared():
    try:
        check_cancel()
        request_cancel()
        for _ in range(2):
            with pytest.raises(ToolpathCancelled, match="cancelled by the user"):
                check_cancel()
    finally:
        clear_cancel()
    assert check_cancel() is None


BALL, FLAT = Tool("B6", 6.0), Tool("F10", 10.0, kind="flat")


@pytest.mark.parametrize(
    "tool, scallop, pct, expected",
    [
        (BALL, 0.02, None, 2 * (0.02 * (6 - 0.02)) ** 0.5),
        (BALL, 50.0, None, 6.0),  # scallop capped at the radius
        (BALL, 0.02, 25, 1.5),
        (FLAT, 0.02, None, 5.0),
        (FLAT, None, "40", 4.0),
    ],
)
def test_stepover(tool, scallop, pct, expected):
    assert resolve_stepover(tool, scallop, pct) == pytest.approx(expected)


@pytest.mark.parametrize(
    "tool, scallop, pct, message",
    [
        (BALL, 0.0, None, "scallop height must be above zero"),
        (BALL, float("nan"), None, "scallop height must be above zero"),
        (BALL, 0.02, 0, "stepover must be above zero"),
        (BALL, 0.02, -10, "stepover must be above zero"),
        (Tool("T0", 0.0), 0.02, None, "diameter must be above zero"),
    ],
)
def test_stepover_errors(tool, scallop, pct, message):
    with pytest.raises(ValueError, match=message):
        resolve_stepover(tool, scallop, pct)


@pytest.mark.parametrize(
    "tool, message",
    [
        (Tool("T1", -2.0), "tool T1: diameter must be above zero, got -2.0"),
        (Tool("T1", float("inf")), "diameter must be above zero"),
        (Tool("T1", "6"), "diameter must be above zero"),
        (Tool("T1", 6.0, flute_length=0), "flute length must be above zero"),
        (Tool("T1", 6.0, kind="bull"), "kind must be 'ball' or 'flat'"),
    ],
)
def test_tool_that_cannot_cut(tool, message):
    with pytest.raises(ValueError, match=message):
        tool.validate()
