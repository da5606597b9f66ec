"""Adaptive (constant engagement) roughing in one pose, tool vertical.

``adaptive_clear(mesh, tool, stepdown=1.0, stock_to_leave=0.5, stepover_pct=None, safe_z=None,
stock_xy=None, max_engagement_deg=180.0, coverage_report=None, stock_map=None,
residual_report=None, progress_label=None, stock_bounds_xy=None, stock_top=None)``
returns a ``Toolpath`` ("adaptive") of ``Segment`` in the mesh's frame (the pose), mm.

- The stock is ``stock_map`` (a ``quenvel.stock.carried.StockMap``: material to clear where
  ``cut``, up to ``z``; ``top`` bounds all material, and what of it stands within a diameter
  of the material to clear is cut down with it), else the blank within
  ``stock_bounds_xy`` (x0, y0, x1, y1), else ``stock_xy`` (X and Y size, centred on the part),
  else the part's own XY extent; it stands up to ``stock_top`` (else the map's or the part's
  top). Nothing below the part's lowest point is cut.
- Layers run from the stock top down, at most ``stepdown`` apart, with one on every flat floor
  of the part (at the allowance above it). In each, the tool clears
  the material standing above the part, in rows along X that step over in +Y by
  ``diameter * stepover_pct / 100``, or else by ``radius * (1 - cos(max_engagement_deg))``
  (at most 95 % of the diameter), so each row meets at most that engagement on its side.
- The tool never comes closer to the part than ``stock_to_leave``: the drop cutter decides,
  with the tool grown by the allowance (and by the sag between grid columns).
- Between rows the tool links at depth when the way is clear, else rapids up to ``safe_z``
  (None: 5 mm above the stock and the part), across, and down to just above the material at
  the next row; each level's first such descent is marked ``clearance_verified``.
- Material left at a level that no pass reached (narrower than the tool) is appended to
  ``residual_report`` as rows with "area_mm2", "level" (pose Z), "z_top", "grid" and
  "cells" (what ``quenvel.stock.carried.owed_from_regions`` reads); ``coverage_report`` gets
  one row per level. Progress goes out under ``progress_label``; cancellation is polled
  once a level.
"""

import math

import numpy as np

from ..config.tool import Tool
from ..kernel.raycast import RaycastDropCutter
from ..progress import report_progress
from ..stock.carried import label_regions
from ..toolpath.heights import disc_any, disc_max, disc_min, surface_top
from ..toolpath.types import MoveType, Segment, Toolpath
from ._cancel import check_cancel

#: clear height above the stock and the part when no safe Z is given, mm
CLEARANCE_ABOVE_TOP = 5.0
#: how far above the material a row's descent stops before it feeds in, mm
ENTRY_GAP = 1.0
#: largest stepover as a share of the diameter, so neighbouring rows always overlap
MAX_STEPOVER_SHARE = 0.95
#: residual regions smaller than this many grid cells are grid noise, not material left
_MIN_REGION_CELLS = 4


def adaptive_clear(mesh, tool, stepdown=1.0, stock_to_leave=0.5, stepover_pct=None, safe_z=None,
                   stock_xy=None, max_engagement_deg=180.0, coverage_report=None, stock_map=None,
                   residual_report=None, progress_label=None, stock_bounds_xy=None, stock_top=None):
    tool.validate()
    r = float(tool.radius)
    ball = tool.kind == "ball"
    stepdown = float(stepdown)
    allowance = float(stock_to_leave)
    if not (math.isfinite(stepdown) and stepdown > 0):
        raise ValueError(f"depth of cut must be above zero, got {stepdown!r}")
    if not (math.isfinite(allowance) and allowance >= 0):
        raise ValueError(f"stock to leave must be zero or more, got {stock_to_leave!r}")
    ae = _stepover(tool, stepover_pct, max_engagement_deg)
    label = "adaptive clearing" if progress_label is None else progress_label
    segments = []
    out = Toolpath(segments, tool.id, "adaptive")

    (mx0, my0, mz0), (mx1, my1, mz1) = np.asarray(mesh.bounds, dtype=np.float64)
    region = _stock_region(stock_map, stock_bounds_xy, stock_xy, (mx0, my0, mx1, my1))
    if stock_top is not None:
        top = float(stock_top)
    elif stock_map is not None:
        top = float(np.max(np.asarray(stock_map.z, dtype=np.float64)))
    else:
        top = float(mz1)
    floor = float(mz0)
    if not (top > floor):
        return out

    # grid of tool centres: rows fall on every m-th grid row, one stepover apart
    m = max(1, math.ceil(ae / min(0.5, r / 4.0) - 1e-9))
    g = ae / m
    pad = r + 2.0 * g
    xs = region[0] - pad + g * np.arange(int(math.ceil((region[2] - region[0] + 2 * pad) / g)) + 1)
    ys = region[1] - pad + g * np.arange(int(math.ceil((region[3] - region[1] + 2 * pad) / g)) + 1)
    X, Y = np.meshgrid(xs, ys)

    # lowest tip height that keeps the allowance: the tool grown by the allowance and by the
    # sag between neighbouring columns, so every point of a move between them is covered
    sag = g * g / (8.0 * r)
    cutter = RaycastDropCutter()
    grown = _drop(cutter, mesh, tool, r + allowance + sag, tool.kind, xs, ys)
    allow = grown + (allowance + sag if ball else allowance)
    # the part with its allowance seen from above: material only stands outside it
    wall = disc_max(surface_top(mesh, xs, ys), g, allowance + g) + allowance

    if stock_map is not None:
        stock, above = _from_map(stock_map, X, Y)
        # whatever stands over and around the stock to clear is cut down too, layer by
        # layer, so no pass on the way to it cuts deeper than the depth of cut
        near = disc_any(np.isfinite(stock), g, 2.0 * r)
        stock = np.where(near, above, stock)
        top = max(top, float(np.max(stock, initial=-np.inf)))
    else:
        inside = (X >= region[0]) & (X <= region[2]) & (Y >= region[1]) & (Y <= region[3])
        stock = np.where(inside, top, -np.inf)
        above = stock.copy()
    stock = np.minimum(stock, top)
    highest = max(top, float(mz1), float(np.max(above, initial=-np.inf)))
    clear = float(safe_z) if safe_z is not None else highest + CLEARANCE_ABOVE_TOP

    levels = _levels(mesh, top, floor, stepdown, allowance)
    n_levels = len(levels)
    path = _Path(segments, xs, ys, clear)
    grid = (float(xs[0]), float(ys[0]), float(g), len(xs), len(ys))

    for k, z in enumerate(levels):
        check_cancel()
        report_progress(label, k, n_levels, "level %d of %d, Z %.3f" % (k + 1, n_levels, z))
        allowed = allow <= z + 1e-9
        material = (stock > z + 1e-6) & (wall <= z + 1e-6)
        if not material.any():
            continue
        centres = allowed & disc_any(material, g, r)
        entry = np.maximum(disc_max(above, g, r + g), z) + ENTRY_GAP
        visited = np.zeros_like(allowed)
        rows = _rows_from(centres, 0, m)
        path.cut_rows(centres, rows, allowed, m, z, entry, visited, level_start=True)
        left = material & ~disc_any(visited, g, r)
        if m > 1 and left.any():
            # rows half a stepover over, for material the rows passed by
            reach = allowed & disc_any(left & disc_any(allowed, g, r), g, r)
            if reach.any():
                path.cut_rows(reach, _rows_from(reach, m // 2, m), allowed, m, z, entry, visited)
                left = material & ~disc_any(visited, g, r)

        swept = disc_min(np.where(visited, z, np.inf), g, r, ball=ball)
        before = stock
        stock = np.minimum(stock, swept)
        above = np.minimum(above, swept)
        if coverage_report is not None:
            coverage_report.append({
                "level": float(z),
                "stock_mm2": float(np.count_nonzero(material)) * g * g,
                "cleared_mm2": float(np.count_nonzero(material & ~left)) * g * g,
                "left_mm2": float(np.count_nonzero(left)) * g * g,
            })
        if residual_report is not None and left.any():
            _report_left(residual_report, left, before, z, g, grid)

    path.finish()
    return out


def _levels(mesh, top, floor, stepdown, allowance):
    """Layer heights from the top down: every flat floor of the part (its allowance above
    it) is a layer, and layers between are spread evenly, at most ``stepdown`` apart."""
    normals = np.asarray(mesh.face_normals, dtype=np.float64)
    flats = np.asarray(mesh.triangles_center, dtype=np.float64)[normals[:, 2] > 1.0 - 1e-6, 2] + allowance
    stops = sorted({float(z) for z in np.round(flats, 9) if floor < z < top - 1e-6} | {floor}, reverse=True)
    levels = []
    upper = top
    for stop in stops:
        n = max(1, math.ceil((upper - stop) / stepdown - 1e-9))
        levels.extend(upper - (upper - stop) * (k + 1) / n for k in range(n))
        upper = stop
    return levels


def _stepover(tool, stepover_pct, max_engagement_deg):
    if stepover_pct is not None:
        ae = float(tool.diameter) * float(stepover_pct) / 100.0
        if not (math.isfinite(ae) and ae > 0):
            raise ValueError(f"stepover must be above zero, got {stepover_pct!r}% of the diameter")
    else:
        theta = float(max_engagement_deg)
        if not (math.isfinite(theta) and 0 < theta <= 180.0):
            raise ValueError(f"engagement must be above 0 and at most 180 deg, got {max_engagement_deg!r}")
        ae = float(tool.radius) * (1.0 - math.cos(math.radians(theta)))
    return min(ae, MAX_STEPOVER_SHARE * float(tool.diameter))


def _stock_region(stock_map, stock_bounds_xy, stock_xy, part_xy):
    if stock_bounds_xy is not None:
        return tuple(float(v) for v in stock_bounds_xy)
    if stock_map is not None:
        x = np.asarray(stock_map.x, dtype=np.float64)
        y = np.asarray(stock_map.y, dtype=np.float64)
        return float(x.min()), float(y.min()), float(x.max()), float(y.max())
    x0, y0, x1, y1 = (float(v) for v in part_xy)
    if stock_xy:
        sx, sy = (float(v) for v in stock_xy)
        cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
        return cx - sx / 2.0, cy - sy / 2.0, cx + sx / 2.0, cy + sy / 2.0
    return x0, y0, x1, y1


def _drop(cutter, mesh, tool, radius, kind, xs, ys):
    """Tip heights of a tool of ``radius`` and ``kind``; -inf where it meets nothing."""
    probe = Tool(tool.id, 2.0 * radius, flute_length=getattr(tool, "flute_length", 20.0) or 20.0, kind=kind)
    tips = cutter.drop_grid(mesh, probe, xs, ys)
    return np.where(np.isnan(tips), -np.inf, tips)


def _from_map(stock_map, X, Y):
    """The map's heights at the nearest sample of each grid node; -inf off the map."""
    mx = np.asarray(stock_map.x, dtype=np.float64)
    my = np.asarray(stock_map.y, dtype=np.float64)
    pitch = float(getattr(stock_map, "pitch", mx[1] - mx[0] if len(mx) > 1 else 1.0))
    ix = np.rint((X - mx[0]) / pitch)
    iy = np.rint((Y - my[0]) / pitch)
    inside = (ix >= 0) & (ix < len(mx)) & (iy >= 0) & (iy < len(my))
    ix = np.where(inside, ix, 0).astype(np.intp)
    iy = np.where(inside, iy, 0).astype(np.intp)
    z = np.asarray(stock_map.z, dtype=np.float64)
    cut = np.asarray(getattr(stock_map, "cut", z > stock_map.z_bottom), dtype=bool)
    top = np.asarray(getattr(stock_map, "top", z), dtype=np.float64)
    stock = np.where(inside & cut[iy, ix], z[iy, ix], -np.inf)
    above = np.where(inside, top[iy, ix], -np.inf)
    return stock, np.maximum(np.where(np.isnan(above), -np.inf, above), stock)


def _rows_from(mask, offset, m):
    """Row indices of ``mask`` to visit: from its first row, every m-th, shifted by offset."""
    filled = np.flatnonzero(mask.any(axis=1))
    if len(filled) == 0:
        return []
    first, last = int(filled[0]), int(filled[-1])
    rows = list(range(first + offset, last + 1, m))
    if offset == 0 and rows[-1] != last:
        rows.append(last)
    return rows


def _report_left(rows, left, stock_before, z, g, grid):
    labels, count = label_regions(left)
    sizes = np.bincount(labels.ravel(), minlength=count + 1)
    for lab in range(1, count + 1):
        if sizes[lab] < _MIN_REGION_CELLS:
            continue
        jj, ii = np.nonzero(labels == lab)
        rows.append({
            "area_mm2": float(sizes[lab]) * g * g,
            "level": float(z),
            "z_top": float(stock_before[jj, ii].max()),
            "grid": grid,
            "cells": np.column_stack((ii, jj)),
        })


class _Path:
    """The pose's moves as they are built, and where the tool is."""

    def __init__(self, segments, xs, ys, clear):
        self.segments = segments
        self.xs, self.ys = xs, ys
        self.clear = clear
        self.at = None  # (x, y, z) of the last move
        self.end = None  # (row, column) where the last run ended

    def _add(self, x, y, z, move, verified=False):
        self.segments.append(Segment(float(x), float(y), float(z), None, move, clearance_verified=verified))
        self.at = (float(x), float(y), float(z))

    def _up(self):
        if self.at is not None and self.at[2] < self.clear:
            self._add(self.at[0], self.at[1], self.clear, MoveType.RAPID)

    def cut_rows(self, centres, rows, allowed, m, z, entry, visited, level_start=False):
        first = level_start
        for t, j in enumerate(rows):
            line = centres[j]
            edges = np.flatnonzero(np.diff(np.concatenate(([0], line.astype(np.int8), [0]))))
            runs = list(zip(edges[0::2], edges[1::2] - 1))
            if t % 2:
                runs = [(b, a) for a, b in reversed(runs)]
            for a, b in runs:
                if not first and self.end is not None and self._link(allowed, j, a, m, visited):
                    pass
                else:
                    self._up()
                    x, y = self.xs[a], self.ys[j]
                    self._add(x, y, self.clear, MoveType.RAPID)
                    self._add(x, y, min(max(entry[j, a], z), max(self.clear, z)), MoveType.RAPID, verified=first)
                    self._add(x, y, z, MoveType.FEED)
                    first = False
                lo, hi = min(a, b), max(a, b)
                visited[j, lo : hi + 1] = True
                self._add(self.xs[b], self.ys[j], z, MoveType.FEED)
                self.end = (j, b)

    def _link(self, allowed, j1, a, m, visited):
        """Feed from the end of the last run to the start of the next when the way is clear."""
        jr, b = self.end
        lo, hi = min(a, b), max(a, b)
        if not (0 <= j1 - jr <= m) or hi - lo > 2 * m:
            return False
        if not allowed[jr : j1 + 1, b].all() or not allowed[j1, lo : hi + 1].all():
            return False
        z = self.at[2]
        visited[jr : j1 + 1, b] = True
        visited[j1, lo : hi + 1] = True
        if j1 != jr:
            self._add(self.xs[b], self.ys[j1], z, MoveType.FEED)
        if a != b:
            self._add(self.xs[a], self.ys[j1], z, MoveType.FEED)
        return True

    def finish(self):
        self._up()
