"""Loads the built module through the stand-in host, as the host application would."""
import os
import sys

import pytest

from _locate import ROOT, find_module, missing

STANDIN = os.path.join(ROOT, "standin")
if STANDIN not in sys.path:
    sys.path.insert(0, STANDIN)


def pytest_addoption(parser):
    parser.addoption("--module-dir", default=os.environ.get("VARDO_MODULE_DIR", "build"),
                     help="folder holding the built vardo_trunnion extension")


def module_path(config):
    folder = config.getoption("--module-dir")
    found = find_module(folder)
    if found is None:
        raise pytest.UsageError(missing(folder))
    return found


@pytest.fixture(scope="session")
def so_path(pytestconfig):
    return module_path(pytestconfig)


@pytest.fixture(scope="session")
def vt(so_path):
    from quenvel import vardo
    return vardo.load(so_path)
