"""Loads the built module through the stand-in host, as the host application would."""
import glob
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STANDIN = os.path.join(ROOT, "standin")
if STANDIN not in sys.path:
    sys.path.insert(0, STANDIN)


def pytest_addoption(parser):
    parser.addoption("--module-dir", default=os.environ.get("VARDO_MODULE_DIR", "build"),
                     help="folder holding the built vardo_trunnion extension")


def module_path(config):
    folder = config.getoption("--module-dir")
    if not os.path.isabs(folder):
        folder = os.path.join(ROOT, folder)
    found = sorted(glob.glob(os.path.join(folder, "vardo_trunnion*.so")))
    if not found:
        raise pytest.UsageError(f"no built vardo_trunnion in {folder}: run `make build` first")
    return found[0]


@pytest.fixture(scope="session")
def so_path(pytestconfig):
    return module_path(pytestconfig)


@pytest.fixture(scope="session")
def vt(so_path):
    from quenvel import vardo
    return vardo.load(so_path)
