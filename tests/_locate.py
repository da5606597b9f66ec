"""Where the built module is: the one place the tests and the benchmarks look for it."""
import glob
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _folder(folder):
    return folder if os.path.isabs(folder) else os.path.join(ROOT, folder)


def find_module(folder):
    """The built vardo_trunnion extension in folder (relative to the repository), or None."""
    found = sorted(glob.glob(os.path.join(_folder(folder), "vardo_trunnion*.so")))
    return found[0] if found else None


def missing(folder):
    """What to tell the user when find_module(folder) finds nothing."""
    return f"no built vardo_trunnion in {_folder(folder)}: run `make build` first"
