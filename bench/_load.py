"""Shared loader for the benchmarks: the built module through the stand-in host. The tests'
folder is on the path too: the benchmarks share its module locator and NumPy references."""
import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
for sub in ("standin", "demo", "tests"):
    path = os.path.join(ROOT, sub)
    if path not in sys.path:
        sys.path.insert(0, path)

from _locate import find_module, missing  # noqa: E402


def load(argv=None, description=None):
    """Parse --module DIR and return (module, args)."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--module", default="build", help="folder with the built module")
    args, _ = ap.parse_known_args(argv)
    found = find_module(args.module)
    if found is None:
        sys.exit(missing(args.module))
    from quenvel import vardo
    return vardo.load(found), args
