"""Stock carried over from one operation to the next, seen from a pose.

``R`` is a pose's 3x3 part-to-machine rotation; a work point p sits at
``R @ (p - pivot) + pivot`` in the pose frame. ``stock_box`` is (x0, y0, z0, x1, y1, z1) in
the work frame; ``carrier`` is a ``VoxelSim`` (``occ``, ``cell``, ``origin``). Lengths mm.

- ``_rotate_corners(stock_box, R, pivot)`` -> (8, 3): the box's corners in the pose frame.
- ``pose_map_samples(stock_box, R, pivot, min_samples=200)`` -> int: samples across the wider
  side of the posed blank, at least ``min_samples`` and no more than half a mm apart.
- ``pose_map_sampling_error(pitch, tilt_deg)`` -> float mm: how far a blank top sampled
  ``pitch`` mm apart can be under-read in a pose tilted ``tilt_deg``.
- ``pose_grid(stock_box, R, pivot, bounds)`` -> ``(xs, ys, z_top, z_bottom, rc)``: sample
  positions (1-D, one pitch, ``pose_map_samples`` across the wider side) over the posed
  blank, its highest and lowest Z (floats), ``rc`` as above. ``bounds`` (the posed part's)
  is accepted and not needed: the blank holds the part.
- ``project(carrier, R, pivot, xs, ys, z_top=None, z_bottom=None, only=None)`` -> ``StockMap``:
  the model's material seen straight down in the pose; with ``only`` (bool, shape of ``occ``)
  ``z`` and ``cut`` cover those voxels alone while ``top`` still covers all material.
- ``part_footprint(rotated, x, y, offset)`` -> bool (len(y), len(x)): columns within
  ``offset`` of the posed part, seen from above.
- ``split_residual(stock_map, radius, z_bottom, part_mask=None)`` -> ``(StockMap, dict)``:
  splits off islands of stock hugging the part (inside ``part_mask``) smaller than the tool's
  footprint; the dict has "islands" (count) and, when any, "area_mm2" and "level".
- ``owed_from_regions(carrier, R, pivot, regions)`` -> bool array of ``occ``'s shape: the
  material voxels inside the residual regions the clearing reported ("grid", "cells",
  "level", "z_top" of each row).
- ``project_blank(carrier, R, pivot, stock_box, bounds, samples=200)`` -> ``HeightGrid``: the
  top of the remaining blank in the pose, ``samples`` across its wider side.
- ``tool_positions(kept, R, pivot, cell)`` -> ``ToolPositions``: work-frame tips along every
  move, rapids included, at most ``cell`` apart; false when there is nothing to carve.
- ``label_regions(mask)`` -> ``(labels, count)``: 4-connected regions of a 2-D mask,
  labelled 1..count, 0 outside.
"""

import math

import numpy as np

from ..sim.voxel import _slabs, voxel_frame_coords
from ..toolpath.heights import HeightGrid, disc_any, disc_max, surface_top

# finest spacing of a pose map, mm
_FINEST_PITCH = 0.5


class StockMap:
    """Stock seen straight down in a pose: ``z[j, i]`` at ``(x[i], y[j])``.

    ``z`` is the top of the material to clear (``z_bottom`` where there is none), ``cut``
    marks the columns holding it, ``top`` the top of all material (-inf where none), for
    safe heights. ``z_bottom`` is the lowest point of the blank in the pose, a float.
    """

    def __init__(self, x, y, z, z_bottom, cut, top, pitch):
        self.x = x
        self.y = y
        self.z = z
        self.z_bottom = float(z_bottom)
        self.cut = cut
        self.top = top
        self.pitch = float(pitch)

    def __repr__(self):
        return f"StockMap({len(self.x)} x {len(self.y)}, {int(np.count_nonzero(self.cut))} columns to cut)"


class ToolPositions:
    """Tool tips in the work frame, (N, 3); false when empty."""

    def __init__(self, points):
        self.points = points

    def __len__(self):
        return len(self.points)

    def __bool__(self):
        return len(self.points) > 0

    def __array__(self, dtype=None, copy=None):
        return self.points if dtype is None else self.points.astype(dtype)

    def __repr__(self):
        return f"ToolPositions({len(self.points)})"


def _rotate_corners(stock_box, R, pivot):
    x0, y0, z0, x1, y1, z1 = (float(v) for v in stock_box)
    corners = np.array([[x, y, z] for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)])
    R = np.asarray(R, dtype=np.float64)
    pivot = np.asarray(pivot, dtype=np.float64).reshape(3)
    return (corners - pivot) @ R.T + pivot


def pose_map_samples(stock_box, R, pivot, min_samples=200):
    rc = _rotate_corners(stock_box, R, pivot)
    extent = float(max(np.ptp(rc[:, 0]), np.ptp(rc[:, 1])))
    return int(max(int(min_samples), math.ceil(extent / _FINEST_PITCH) + 1))


def pose_map_sampling_error(pitch, tilt_deg):
    t = abs(math.radians(float(tilt_deg)))
    if t >= math.pi / 2:
        return math.inf
    return float(pitch) * math.sqrt(0.5) * math.tan(t)


def _samples_over(lo, hi, pitch):
    n = int(math.floor((hi - lo) / pitch + 1e-9)) + 1
    return lo + pitch * np.arange(n)


def pose_grid(stock_box, R, pivot, bounds):
    rc = _rotate_corners(stock_box, R, pivot)
    samples = pose_map_samples(stock_box, R, pivot)
    extent = float(max(np.ptp(rc[:, 0]), np.ptp(rc[:, 1])))
    pitch = extent / (samples - 1)
    xs = _samples_over(float(rc[:, 0].min()), float(rc[:, 0].max()), pitch)
    ys = _samples_over(float(rc[:, 1].min()), float(rc[:, 1].max()), pitch)
    return xs, ys, float(rc[:, 2].max()), float(rc[:, 2].min()), rc


def _column_tops(carrier, R, pivot, xs, ys, select=None):
    """Top of the selected material voxels over each pose column (-inf where none)."""
    xs = np.asarray(xs, dtype=np.float64)
    ys = np.asarray(ys, dtype=np.float64)
    pitch = float(xs[1] - xs[0]) if len(xs) > 1 else float(ys[1] - ys[0]) if len(ys) > 1 else 1.0
    R = np.asarray(R, dtype=np.float64)
    pivot = np.asarray(pivot, dtype=np.float64).reshape(3)
    cell = float(carrier.cell)
    occ = carrier.occ
    offset = pivot - R @ pivot
    rise = 0.5 * cell * float(np.abs(R[2]).sum())
    tops = np.full(len(xs) * len(ys), -np.inf)
    for i0, i1 in _slabs(occ.shape):
        mat = occ[i0:i1] > 0
        if select is not None:
            mat &= np.asarray(select[i0:i1], dtype=bool)
        if not mat.any():
            continue
        qx, qy, qz = voxel_frame_coords(occ.shape, carrier.origin, cell, R, offset, i0, i1)
        ix = np.rint((qx[mat] - xs[0]) / pitch)
        iy = np.rint((qy[mat] - ys[0]) / pitch)
        ok = (ix >= 0) & (ix < len(xs)) & (iy >= 0) & (iy < len(ys))
        flat = iy[ok].astype(np.intp) * len(xs) + ix[ok].astype(np.intp)
        np.maximum.at(tops, flat, qz[mat][ok] + rise)
    tops = tops.reshape(len(ys), len(xs))
    # a voxel covers more than its centre's column: spread it over its own width
    half = 0.5 * cell * np.abs(R[:2]).sum(axis=1)
    spread = float(np.hypot(half[0], half[1])) + 0.5 * pitch
    return disc_max(tops, pitch, spread), pitch


def project(carrier, R, pivot, xs, ys, z_top=None, z_bottom=None, only=None):
    top, pitch = _column_tops(carrier, R, pivot, xs, ys)
    if only is None:
        z = top
    else:
        z, _ = _column_tops(carrier, R, pivot, xs, ys, select=only)
    if z_top is not None:
        z = np.minimum(z, float(z_top))
        top = np.minimum(top, float(z_top))
    bottom = float(z_bottom) if z_bottom is not None else float(np.min(z[np.isfinite(z)], initial=0.0))
    cut = z > bottom
    return StockMap(np.asarray(xs), np.asarray(ys), np.where(cut, z, bottom), bottom, cut, top, pitch)


def part_footprint(rotated, x, y, offset):
    x = np.asarray(x, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    hit = np.isfinite(surface_top(rotated, x, y))
    pitch = float(x[1] - x[0]) if len(x) > 1 else 1.0
    return disc_any(hit, pitch, max(float(offset), 0.0))


def label_regions(mask):
    mask = np.asarray(mask, dtype=bool)
    ny, nx = mask.shape
    big = mask.size
    labels = np.where(mask, np.arange(big).reshape(ny, nx), big)
    while True:
        low = labels.copy()
        np.minimum(low[1:], labels[:-1], out=low[1:])
        np.minimum(low[:-1], labels[1:], out=low[:-1])
        np.minimum(low[:, 1:], labels[:, :-1], out=low[:, 1:])
        np.minimum(low[:, :-1], labels[:, 1:], out=low[:, :-1])
        low = np.where(mask, low, big)
        flat = low.ravel()
        # pointer jumping: follow each label to its own label until it settles
        inside = flat < big
        flat[inside] = flat[flat[inside]]
        low = flat.reshape(ny, nx)
        if np.array_equal(low, labels):
            break
        labels = low
    roots, out = np.unique(labels[mask], return_inverse=True)
    result = np.zeros((ny, nx), dtype=np.int64)
    result[mask] = out + 1
    return result, len(roots)


def split_residual(stock_map, radius, z_bottom, part_mask=None):
    cut = np.asarray(stock_map.cut, dtype=bool)
    pitch = float(stock_map.pitch)
    if part_mask is None or not cut.any():
        return stock_map, {"islands": 0}
    part_mask = np.asarray(part_mask, dtype=bool)
    labels, count = label_regions(cut)
    sizes = np.bincount(labels.ravel(), minlength=count + 1)
    outside = np.bincount(labels.ravel(), weights=(~part_mask).ravel(), minlength=count + 1)
    small = (sizes * pitch * pitch < math.pi * float(radius) ** 2) & (outside == 0)
    small[0] = False
    islands = small[labels]
    n = int(np.count_nonzero(small))
    if n == 0:
        return stock_map, {"islands": 0}
    kept = cut & ~islands
    z = np.where(kept, stock_map.z, float(z_bottom))
    rest = StockMap(stock_map.x, stock_map.y, z, z_bottom, kept, stock_map.top, pitch)
    info = {
        "islands": n,
        "area_mm2": float(np.count_nonzero(islands)) * pitch * pitch,
        "level": float(np.max(np.asarray(stock_map.z)[islands])),
    }
    return rest, info


def owed_from_regions(carrier, R, pivot, regions):
    occ = carrier.occ
    owed = np.zeros(occ.shape, dtype=bool)
    by_grid = {}
    for row in regions:
        grid = row.get("grid")
        if grid is None:
            continue
        x0, y0, pitch, nx, ny = grid
        key = (float(x0), float(y0), float(pitch), int(nx), int(ny))
        lo, hi = by_grid.setdefault(key, (np.full((ny, nx), np.inf), np.full((ny, nx), -np.inf)))
        cells = np.asarray(row["cells"], dtype=np.intp).reshape(-1, 2)
        np.minimum.at(lo, (cells[:, 1], cells[:, 0]), float(row["level"]))
        np.maximum.at(hi, (cells[:, 1], cells[:, 0]), float(row["z_top"]))
    if not by_grid:
        return owed
    R = np.asarray(R, dtype=np.float64)
    pivot = np.asarray(pivot, dtype=np.float64).reshape(3)
    offset = pivot - R @ pivot
    cell = float(carrier.cell)
    for i0, i1 in _slabs(occ.shape):
        mat = occ[i0:i1] > 0
        if not mat.any():
            continue
        qx, qy, qz = voxel_frame_coords(occ.shape, carrier.origin, cell, R, offset, i0, i1)
        for (x0, y0, pitch, nx, ny), (lo, hi) in by_grid.items():
            ix = np.rint((qx - x0) / pitch)
            iy = np.rint((qy - y0) / pitch)
            ok = mat & (ix >= 0) & (ix < nx) & (iy >= 0) & (iy < ny)
            ix = np.where(ok, ix, 0).astype(np.intp)
            iy = np.where(ok, iy, 0).astype(np.intp)
            ok &= (qz >= lo[iy, ix] - 0.5 * cell) & (qz <= hi[iy, ix] + 0.5 * cell)
            owed[i0:i1] |= ok
    return owed


def project_blank(carrier, R, pivot, stock_box, bounds, samples=200):
    rc = _rotate_corners(stock_box, R, pivot)
    extent = float(max(np.ptp(rc[:, 0]), np.ptp(rc[:, 1])))
    samples = int(samples)
    pitch = extent / (samples - 1) if samples > 1 and extent > 0 else max(extent, float(carrier.cell))
    xs = _samples_over(float(rc[:, 0].min()), float(rc[:, 0].max()), pitch)
    ys = _samples_over(float(rc[:, 1].min()), float(rc[:, 1].max()), pitch)
    top, _ = _column_tops(carrier, R, pivot, xs, ys)
    return HeightGrid(xs, ys, top, pitch)


def tool_positions(kept, R, pivot, cell):
    pts = np.array([(float(s.x), float(s.y), float(s.z)) for s in kept], dtype=np.float64).reshape(-1, 3)
    pts = pts[np.all(np.isfinite(pts), axis=1)]
    if len(pts) > 1:
        step = pts[1:] - pts[:-1]
        n = np.maximum(1, np.ceil(np.linalg.norm(step, axis=1) / float(cell) - 1e-9)).astype(np.intp)
        start = np.repeat(pts[:-1], n, axis=0)
        frac = (np.arange(int(n.sum())) - np.repeat(np.cumsum(n) - n, n)) / np.repeat(n, n)
        pts = np.vstack((start + np.repeat(step, n, axis=0) * frac[:, None], pts[-1:]))
    R = np.asarray(R, dtype=np.float64)
    pivot = np.asarray(pivot, dtype=np.float64).reshape(3)
    return ToolPositions((pts - pivot) @ R + pivot)
