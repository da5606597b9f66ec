"""3-axis finishing: a height map of tool tip positions and a zigzag raster over it."""

import math

import numpy as np

from ..kernel.raycast import RaycastDropCutter
from ..toolpath.types import MoveType, Segment, Toolpath
from .stepover import resolve_stepover

#: scallop height used when nothing else is asked for, mm
DEFAULT_SCALLOP = 0.02
#: how far above the highest cut the raster retracts when no safe Z is given, mm
CLEARANCE_ABOVE_TOP = 5.0


class HeightMap:
    """Tool tip heights over a grid: ``z[j, i]`` is the tip at ``(x[i], y[j])``,
    NaN where the tool cuts nothing."""

    def __init__(self, x, y, z):
        self.x = x
        self.y = y
        self.z = z

    def __repr__(self):
        return f"HeightMap({len(self.x)} x {len(self.y)})"


def build_xy_heightmap(mesh, tool, nx=200, ny=None, kernel=None):
    """Drop ``tool`` onto ``mesh`` over an nx by ny grid spanning its X and Y bounds.

    With ``ny`` None the rows are one stepover apart (default scallop).
    """
    if ny is None:
        ny = _rows_for(mesh, resolve_stepover(tool, DEFAULT_SCALLOP, None))
    if int(nx) != nx or nx < 2:
        raise ValueError(f"a height map needs at least 2 columns, got nx={nx!r}")
    if int(ny) != ny or ny < 2:
        raise ValueError(f"a height map needs at least 2 rows, got ny={ny!r}")
    (x0, y0, _), (x1, y1, _) = np.asarray(mesh.bounds, dtype=np.float64)
    xs = np.linspace(x0, x1, int(nx))
    ys = np.linspace(y0, y1, int(ny))
    if kernel is None:
        kernel = RaycastDropCutter()
    z = kernel.drop_grid(mesh, tool, xs, ys)
    return HeightMap(x=xs, y=ys, z=z)


def finish_raster(mesh, tool, scallop_height=DEFAULT_SCALLOP, nx=200, safe_z=None, hmap=None, kernel=None, stepover_pct=None):
    """Zigzag raster along X over the height map, one row per stepover in Y.

    Each stretch of cut columns in a row is entered with a rapid down to
    ``clear``, a plunge to its first height, feeds along it, and a rapid back
    up; columns without a height are never cut. ``clear`` is ``safe_z`` when
    given, else 5 mm above the highest cut.
    """
    if hmap is None:
        ny = _rows_for(mesh, resolve_stepover(tool, scallop_height, stepover_pct))
        hmap = build_xy_heightmap(mesh, tool, nx=nx, ny=ny, kernel=kernel)

    xs = np.asarray(hmap.x, dtype=np.float64)
    ys = np.asarray(hmap.y, dtype=np.float64)
    zs = np.asarray(hmap.z, dtype=np.float64)
    if zs.shape != (len(ys), len(xs)):
        raise ValueError(f"height map z has shape {zs.shape}, expected {(len(ys), len(xs))}")

    segments = []
    cut = np.isfinite(zs)
    if not cut.any():
        return Toolpath(segments, tool.id, "raster")
    clear = float(safe_z) if safe_z is not None else float(zs[cut].max()) + CLEARANCE_ABOVE_TOP

    for j, y in enumerate(ys):
        y = float(y)
        order = range(len(xs)) if j % 2 == 0 else range(len(xs) - 1, -1, -1)
        run = []
        for i in order:
            if cut[j, i]:
                run.append(i)
                continue
            _cut_run(segments, xs, zs[j], run, y, clear)
            run = []
        _cut_run(segments, xs, zs[j], run, y, clear)
    return Toolpath(segments, tool.id, "raster")


def _cut_run(segments, xs, row, run, y, clear):
    if not run:
        return
    first, last = run[0], run[-1]
    segments.append(Segment(float(xs[first]), y, clear, None, MoveType.RAPID))
    for i in run:
        segments.append(Segment(float(xs[i]), y, float(row[i]), None, MoveType.FEED))
    segments.append(Segment(float(xs[last]), y, clear, None, MoveType.RAPID))


def _rows_for(mesh, stepover):
    """Rows needed to cover the mesh's Y extent at most one stepover apart."""
    extent = float(mesh.extents[1])
    return max(2, math.ceil(extent / stepover - 1e-9) + 1)
