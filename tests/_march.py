"""The finish-stock march written plainly over NumPy arrays, two ways, for the tests and the
benchmarks.

march_reference marches every tip through all K steps of its pose, as the check is defined.
march_windowed looks up only the steps of each tip's window (the steps that can lie in the grid,
computed as the module computes them), all (tip, step) pairs of a pose in one pass, and keeps per
tip the deepest hit with one maximum.reduceat: the same depths, the vectorised form a host
developer would write.

Both take poses as [((tilt, platter), tips as cut (N, 3)), ...] and return per pose
(tips in the work frame (N, 3), depths (N,)).
"""
import math

import numpy as np


def undo(r, pts, piv):
    """R^T . (p - pivot) + pivot, summed in the module's order so both sides agree to the bit."""
    d = pts - piv
    return np.column_stack([r[0, j] * d[:, 0] + r[1, j] * d[:, 1] + r[2, j] * d[:, 2] + piv[j]
                            for j in range(3)])


def work_frame_poses(vt, poses, occ, cell, origin, pivot):
    """Per pose: (tool axis, tips in the work frame, K)."""
    shape = np.array(np.shape(occ))
    origin, pivot = np.asarray(origin, float), np.asarray(pivot, float)
    for (tilt, plat), tips in poses:
        r = np.asarray(vt._rotation(tilt, plat))
        ax = np.asarray(vt._trunnion.tool_axis_in_part_frame(tilt, plat), float)
        pts = undo(r, np.asarray(tips, float), pivot)
        reach = np.linalg.norm(shape * cell) + np.linalg.norm(pts - origin, axis=1).max()
        yield ax, pts, int(math.ceil(reach / cell))


def march_reference(vt, poses, occ, cell, origin, pivot):
    shape, origin = np.array(np.shape(occ)), np.asarray(origin, float)
    out = []
    for ax, pts, steps in work_frame_poses(vt, poses, occ, cell, origin, pivot):
        d = np.zeros(len(pts))
        for k in range(1, steps + 1):
            idx = np.floor((pts + ax * (k * cell) - origin) / cell).astype(np.int64)
            ok = ((idx >= 0) & (idx < shape)).all(axis=1)
            hit = np.zeros(len(pts), bool)
            if ok.any():
                hit[ok] = occ[idx[ok, 0], idx[ok, 1], idx[ok, 2]] > 0
            d[hit] = k * cell
        out.append((pts, d))
    return out


def step_windows(pts, ax, origin, cell, shape, steps):
    """Per tip the steps [first, last] outside which it cannot lie in the grid (last < first:
    none): where the line (p - origin) / cell + ax * k lies within the grid widened by 1e-9 of
    the magnitudes involved, then one step more each side."""
    kmax = float(steps)
    lo, hi = np.ones(len(pts)), np.full(len(pts), kmax)
    for j in range(3):
        p = pts[:, j]
        b = (p - origin[j]) / cell
        m = 1e-9 * ((np.abs(p) + abs(origin[j]) + abs(ax[j]) * kmax * cell) / cell + 1.0)
        dim = float(shape[j])
        if ax[j] == 0.0:
            hi = np.where((b >= -m) & (b < dim + m), hi, 0.0)
            continue
        k1, k2 = (-m - b) / ax[j], (dim + m - b) / ax[j]
        k1, k2 = np.where(k1 > k2, k2, k1), np.where(k1 > k2, k1, k2)
        lo = np.fmax(lo, k1 - (1.0 + 1e-9 * np.abs(k1)))
        hi = np.fmin(hi, k2 + (1.0 + 1e-9 * np.abs(k2)))
    empty = ~(lo <= hi)
    first = np.where(empty, steps + 1, np.floor(np.where(empty, 0, lo))).astype(np.int64)
    last = np.where(empty, 0, np.ceil(np.where(empty, 0, hi))).astype(np.int64)
    return first, last


def march_windowed(vt, poses, occ, cell, origin, pivot):
    shape, origin = np.array(np.shape(occ)), np.asarray(origin, float)
    flat_occ = np.asarray(occ).reshape(-1)   # a view for a contiguous grid
    out = []
    for ax, pts, steps in work_frame_poses(vt, poses, occ, cell, origin, pivot):
        first, last = step_windows(pts, ax, origin, cell, shape, steps)
        count = np.maximum(last - first + 1, 0)
        start = np.cumsum(count) - count
        tip = np.repeat(np.arange(len(pts)), count)
        k = np.arange(len(tip)) + (first - start)[tip]
        kc = k * cell
        ok = np.ones(len(tip), bool)
        flat = np.zeros(len(tip), np.int64)
        for j in range(3):                   # u = ((p + ax * kc) - origin) / cell, per axis
            u = pts[:, j].take(tip)
            u += ax[j] * kc
            u -= origin[j]
            u /= cell
            ok &= u >= 0.0
            ok &= u < shape[j]
            flat *= shape[j]
            flat += u.astype(np.int64)       # the floor where ok (u >= 0)
        hit = np.zeros(len(tip), bool)
        hit[ok] = flat_occ.take(flat[ok]) > 0
        d = np.zeros(len(pts))
        some = count > 0
        if some.any():
            d[some] = np.maximum.reduceat(np.where(hit, kc, 0.0), start[some])
        out.append((pts, d))
    return out
