"""The stand-in's default drop cutter.

It used to sample the surface with vertical rays on a lattice under the
tool, which could miss edges and corners between lattice points; it is now
the exact cutter of ``dropcutter``, which meets every facet, edge and corner
within the tool's reach of a column.
"""

import warnings

from .base import DropCutter
from .dropcutter import drop_grid, drop_points


class RaycastDropCutter(DropCutter):
    """Exact drop cutter for flat and ball end mills.

    ``resolution`` (the old sampling lattice step) is no longer used: every
    column is exact. Passing one warns and is otherwise ignored.
    """

    def __init__(self, resolution=None):
        if resolution is not None:
            warnings.warn(
                "RaycastDropCutter(resolution=...) is ignored: the drop cutter is exact at every column",
                DeprecationWarning,
                stacklevel=2,
            )
        self.resolution = None

    def drop_grid(self, mesh, tool, xs, ys):
        return drop_grid(mesh, tool, xs, ys)

    def drop_points(self, mesh, tool, xy):
        """Tip heights over arbitrary (x, y) columns, NaN where the tool touches nothing."""
        return drop_points(mesh, tool, xy)
