"""A drop cutter built on trimesh ray queries.

The surface under the tool is sampled on a fine lattice that lines up with
the column grid: every column sits on a lattice point, and the tool's
footprint is the set of lattice offsets within its radius. One batch of
straight-down rays gives the surface height at every lattice point; each
column then takes the highest tip position any footprint sample demands.
The tip therefore never sits below the surface at a sampled point, and
never below the surface directly under it.
"""

import math

import numpy as np

from .base import DropCutter

# how far above the mesh top the rays start, mm
_RAY_START = 1.0
# rays per query; bounds the memory trimesh uses for one batch
_CHUNK = 100_000


class RaycastDropCutter(DropCutter):
    def __init__(self, resolution=None):
        # finest lattice step wanted, mm; None means a quarter of the tool radius
        self.resolution = resolution

    def drop_grid(self, mesh, tool, xs, ys):
        tool.validate()
        xs = np.asarray(xs, dtype=np.float64).ravel()
        ys = np.asarray(ys, dtype=np.float64).ravel()
        nx, ny = len(xs), len(ys)
        tips = np.full((ny, nx), np.nan)
        if tips.size == 0:
            return tips

        r = float(tool.radius)
        target = r / 4.0 if self.resolution is None else float(self.resolution)
        if not (math.isfinite(target) and target > 0):
            raise ValueError(f"drop cutter resolution must be above zero, got {self.resolution!r}")

        fx, mx = _fine_step(xs, target, "x")
        fy, my = _fine_step(ys, target, "y")
        # lattice points needed beyond the outer columns to cover the footprint
        px = math.ceil(r / abs(fx) - 1e-9)
        py = math.ceil(r / abs(fy) - 1e-9)
        gx = xs[0] + fx * np.arange(-px, (nx - 1) * mx + px + 1)
        gy = ys[0] + fy * np.arange(-py, (ny - 1) * my + py + 1)
        surface = _surface_heights(mesh, gx, gy)

        ball = tool.kind == "ball"
        r2 = r * r
        for b in range(-py, py + 1):
            for a in range(-px, px + 1):
                d2 = (a * fx) ** 2 + (b * fy) ** 2
                if d2 > r2 * (1.0 + 1e-12):
                    continue
                # a ball's tip sits this far below its contact at offset d
                lift = math.sqrt(max(r2 - d2, 0.0)) - r if ball else 0.0
                row0, col0 = py + b, px + a
                under = surface[row0 : row0 + (ny - 1) * my + 1 : my, col0 : col0 + (nx - 1) * mx + 1 : mx]
                np.fmax(tips, under + lift, out=tips)
        return tips


def _fine_step(values, target, name):
    """Lattice step along one axis and how many steps make one column spacing."""
    if len(values) == 1:
        return target, 1
    spacing = (values[-1] - values[0]) / (len(values) - 1)
    if spacing == 0 or not np.allclose(np.diff(values), spacing, rtol=1e-6, atol=1e-9):
        raise ValueError(f"drop cutter columns must be evenly spaced and distinct in {name}")
    steps = max(1, math.ceil(abs(spacing) / target - 1e-9))
    return spacing / steps, steps


def _surface_heights(mesh, gx, gy):
    """Height of the first surface met coming straight down at each lattice point."""
    grid_x, grid_y = np.meshgrid(gx, gy)
    xy = np.column_stack((grid_x.ravel(), grid_y.ravel()))
    heights = np.full(len(xy), np.nan)
    start = float(mesh.bounds[1][2]) + _RAY_START
    for lo in range(0, len(xy), _CHUNK):
        part = xy[lo : lo + _CHUNK]
        origins = np.column_stack((part, np.full(len(part), start)))
        directions = np.tile([0.0, 0.0, -1.0], (len(part), 1))
        locations, index_ray, _ = mesh.ray.intersects_location(origins, directions, multiple_hits=False)
        heights[lo + index_ray] = locations[:, 2]
    return heights.reshape(len(gy), len(gx))
