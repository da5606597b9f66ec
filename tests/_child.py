"""Runs a snippet in a fresh interpreter, where the module has not been loaded yet.

An extension module is initialised once per process, so whatever is about what happens at load
(a host that differs at load time, a load that fails) runs in a child. The snippet sees:

    SO        the path of the built module
    load()    loads it through the stand-in host's loader
    emit(x)   hands a JSON-able value back to the test (the last call wins)
    failure(fn) -> None, or {"type", "message"} of what fn() raised
"""
import json
import os
import subprocess
import sys
import textwrap

STANDIN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "standin")

_PRELUDE = """\
import json, sys
sys.path.insert(0, {standin!r})
SO = sys.argv[1]

def load():
    from quenvel import vardo
    return vardo.load(SO)

def failure(fn):
    try:
        fn()
    except Exception as exc:
        return {{"type": type(exc).__name__, "message": str(exc)}}
    return None

def emit(value):
    print("\\n@@result@@" + json.dumps(value))
"""


def run(so_path, body, timeout=180):
    """Run ``body`` in a fresh interpreter and return what it emitted."""
    script = _PRELUDE.format(standin=STANDIN) + textwrap.dedent(body)
    proc = subprocess.run([sys.executable, "-c", script, so_path], capture_output=True,
                          text=True, timeout=timeout)
    assert proc.returncode == 0, f"child exited with {proc.returncode}:\n{proc.stderr}"
    marks = [line for line in proc.stdout.splitlines() if line.startswith("@@result@@")]
    assert marks, f"child emitted nothing:\n{proc.stdout}\n{proc.stderr}"
    return json.loads(marks[-1][len("@@result@@"):])
