"""Shared loader for the benchmarks: the built module through the stand-in host."""
import argparse
import glob
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
for sub in ("standin", "demo"):
    path = os.path.join(ROOT, sub)
    if path not in sys.path:
        sys.path.insert(0, path)


def load(argv=None, description=None):
    """Parse --module DIR and return (module, args)."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--module", default="build", help="folder with the built module")
    args, _ = ap.parse_known_args(argv)
    folder = args.module if os.path.isabs(args.module) else os.path.join(ROOT, args.module)
    found = sorted(glob.glob(os.path.join(folder, "vardo_trunnion*.so")))
    if not found:
        sys.exit(f"no built vardo_trunnion in {folder}: run `make build` first")
    from quenvel import vardo
    return vardo.load(found[0]), args
