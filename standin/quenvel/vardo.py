"""Loading the vardo_trunnion extension from a file path."""

import importlib.util
import os
import sys


def load(path, name="vardo_trunnion"):
    """Import the extension module at ``path`` under ``name`` and return it.

    The module is registered in ``sys.modules`` before it executes, as a
    normal import would do. If anything goes wrong while creating or
    executing it, the entry is taken out again (a module that was registered
    under ``name`` before the call is put back) and the exception propagates
    unchanged, so no half-loaded module is left behind.
    """
    location = os.fspath(path)
    found = importlib.util.spec_from_file_location(name, location)
    if found is None or found.loader is None:
        raise ImportError(f"cannot load a module named {name!r} from {location!r}", name=name, path=location)

    missing = object()
    previous = sys.modules.get(name, missing)
    try:
        # Single-phase extension modules run their init function here already.
        module = importlib.util.module_from_spec(found)
        sys.modules[name] = module
        found.loader.exec_module(module)
    except BaseException:
        if previous is missing:
            sys.modules.pop(name, None)
        else:
            sys.modules[name] = previous
        raise
    return module
