"""Heights under a tool's footprint, on regular XY grids.

A height grid is indexed ``z[j, i]`` at ``(x[i], y[j])``, ``pitch`` mm apart in both
directions; -inf means no material. Lengths are mm.

- ``disc_offsets(radius, pitch)`` -> ``(di, dj, d)``: integer grid offsets within ``radius``
  of a node and their distances in mm (1-D arrays of one length).
- ``disc_max(z, pitch, radius)`` -> array like ``z``: the largest value within ``radius``.
- ``disc_min(z, pitch, radius, ball=False, reach=None)`` -> array like ``z``: the smallest
  value within ``reach`` (default ``radius``); with ``ball`` each value is raised by how far a
  ball of ``radius`` stands above its tip at that offset (``radius - sqrt(radius**2 - d**2)``).
- ``disc_any(mask, pitch, radius)`` -> bool array: nodes within ``radius`` of a true node.
- ``footprint_max(heights, radius)`` -> ``HeightGrid``: ``heights`` (anything with ``x``,
  ``y``, ``z`` and ``pitch``) taken at their largest over a tool footprint of ``radius``,
  widened by half a sample diagonal so a column between samples is never missed.
"""

import math

import numpy as np


class HeightGrid:
    """Heights ``z[j, i]`` at ``(x[i], y[j])``, ``pitch`` mm apart; -inf where nothing stands."""

    def __init__(self, x, y, z, pitch):
        self.x = x
        self.y = y
        self.z = z
        self.pitch = float(pitch)

    def at(self, px, py):
        """Height of the sample nearest to each point; -inf outside the grid."""
        px = np.asarray(px, dtype=np.float64)
        py = np.asarray(py, dtype=np.float64)
        ix = np.rint((px - self.x[0]) / self.pitch)
        iy = np.rint((py - self.y[0]) / self.pitch)
        inside = (ix >= 0) & (ix < len(self.x)) & (iy >= 0) & (iy < len(self.y))
        out = np.full(px.shape, -np.inf)
        out[inside] = self.z[iy[inside].astype(np.intp), ix[inside].astype(np.intp)]
        return out

    def __repr__(self):
        return f"HeightGrid({len(self.x)} x {len(self.y)}, pitch {self.pitch:.3g} mm)"


def disc_offsets(radius, pitch):
    n = max(0, int(math.floor(radius / pitch + 1e-9)))
    di, dj = np.meshgrid(np.arange(-n, n + 1), np.arange(-n, n + 1))
    d = np.hypot(di, dj) * pitch
    keep = d <= radius + 1e-9
    return di[keep], dj[keep], d[keep]


def _sliding(values, width, reduce):
    """``reduce`` over every run of ``width`` neighbouring columns: column j of the result
    covers columns j .. j + width - 1 of ``values``. Runs are doubled up to the largest power
    of two within ``width`` and two of those overlap to cover it, which a max, a min or an or
    may count twice."""
    span, runs = 1, values
    while 2 * span <= width:
        runs = reduce(runs[:, :-span], runs[:, span:])
        span *= 2
    m = values.shape[1] - width + 1
    return reduce(runs[:, :m], runs[:, width - span : width - span + m])


def _disc_reduce(z, pitch, radius, fill, reduce, lift=None):
    z = np.asarray(z)
    di, dj, d = disc_offsets(radius, pitch)
    n = int(max(np.abs(di).max(initial=0), np.abs(dj).max(initial=0)))
    ny, nx = z.shape
    padded = np.full((ny + 2 * n, nx + 2 * n), fill, dtype=z.dtype)
    padded[n : n + ny, n : n + nx] = z
    out = z.copy()
    if lift is None:
        # each row of the disc is a run of offsets -w .. w: reduce along X once per half
        # width, then across the rows
        half = {}
        for a, b in zip(di, dj):
            half[int(b)] = max(half.get(int(b), 0), abs(int(a)))
        runs = {w: _sliding(padded, 2 * w + 1, reduce) for w in set(half.values())}
        for b, w in half.items():
            reduce(out, runs[w][n + b : n + b + ny, n - w : n - w + nx], out=out)
        return out
    for a, b, dist in zip(di, dj, d):
        window = padded[n + b : n + b + ny, n + a : n + a + nx]
        if lift is not None:
            window = window + lift(dist)
        reduce(out, window, out=out)
    return out


def disc_max(z, pitch, radius):
    return _disc_reduce(np.asarray(z, dtype=np.float64), pitch, radius, -np.inf, np.maximum)


def disc_min(z, pitch, radius, ball=False, reach=None):
    """``reach`` (default ``radius``) limits the offsets taken; the ball's rise uses ``radius``."""
    lift = None
    if ball:
        r2 = float(radius) ** 2
        lift = lambda d: radius - math.sqrt(max(r2 - d * d, 0.0))  # noqa: E731
    reach = radius if reach is None else min(float(reach), float(radius))
    return _disc_reduce(np.asarray(z, dtype=np.float64), pitch, reach, np.inf, np.minimum, lift)


def disc_any(mask, pitch, radius):
    return _disc_reduce(np.asarray(mask, dtype=bool), pitch, radius, False, np.logical_or)


def footprint_max(heights, radius):
    pitch = float(heights.pitch)
    z = np.asarray(heights.z, dtype=np.float64)
    z = np.where(np.isnan(z), -np.inf, z)
    widened = float(radius) + pitch * math.sqrt(0.5)
    return HeightGrid(np.asarray(heights.x), np.asarray(heights.y), disc_max(z, pitch, widened), pitch)


def surface_top(mesh, xs, ys):
    """The highest point of ``mesh`` over each node ``(xs[i], ys[j])``: what a look straight
    down meets first. Array (len(ys), len(xs)), -inf where nothing of the mesh is."""
    xs = np.asarray(xs, dtype=np.float64)
    ys = np.asarray(ys, dtype=np.float64)
    out = np.full(len(ys) * len(xs), -np.inf)
    if len(xs) == 0 or len(ys) == 0 or len(mesh.faces) == 0:
        return out.reshape(len(ys), len(xs))
    px = float(xs[1] - xs[0]) if len(xs) > 1 else 1.0
    py = float(ys[1] - ys[0]) if len(ys) > 1 else 1.0
    tri = np.asarray(mesh.triangles, dtype=np.float64)
    a, b, c = tri[:, 0], tri[:, 1], tri[:, 2]
    det = (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (c[:, 0] - a[:, 0]) * (b[:, 1] - a[:, 1])
    keep = np.abs(det) > 1e-12
    tri, det = tri[keep], det[keep]
    lo = tri[:, :, :2].min(axis=1)
    hi = tri[:, :, :2].max(axis=1)
    i0 = np.clip(np.ceil((lo[:, 0] - xs[0]) / px - 1e-9), 0, len(xs)).astype(np.int64)
    i1 = np.clip(np.floor((hi[:, 0] - xs[0]) / px + 1e-9), -1, len(xs) - 1).astype(np.int64)
    j0 = np.clip(np.ceil((lo[:, 1] - ys[0]) / py - 1e-9), 0, len(ys)).astype(np.int64)
    j1 = np.clip(np.floor((hi[:, 1] - ys[0]) / py + 1e-9), -1, len(ys) - 1).astype(np.int64)
    wx = np.maximum(i1 - i0 + 1, 0)
    wy = np.maximum(j1 - j0 + 1, 0)
    count = wx * wy
    # faces in batches of about a million candidate nodes
    bounds = np.searchsorted(np.cumsum(count), np.arange(1, int(count.sum()) // 1_000_000 + 2) * 1_000_000)
    start = 0
    for stop in np.unique(np.append(bounds, len(tri))):
        f = np.arange(start, min(int(stop) + 1, len(tri)))
        start = int(stop) + 1
        n = count[f]
        if n.sum() == 0:
            continue
        face = np.repeat(f, n)
        local = np.arange(int(n.sum())) - np.repeat(np.cumsum(n) - n, n)
        ii = i0[face] + local % wx[face]
        jj = j0[face] + local // wx[face]
        t = tri[face]
        x, y = xs[ii], ys[jj]
        l1 = ((x - t[:, 0, 0]) * (t[:, 2, 1] - t[:, 0, 1]) - (t[:, 2, 0] - t[:, 0, 0]) * (y - t[:, 0, 1])) / det[face]
        l2 = ((t[:, 1, 0] - t[:, 0, 0]) * (y - t[:, 0, 1]) - (x - t[:, 0, 0]) * (t[:, 1, 1] - t[:, 0, 1])) / det[face]
        eps = 1e-9
        ok = (l1 >= -eps) & (l2 >= -eps) & (l1 + l2 <= 1.0 + eps)
        z = t[:, 0, 2] + l1 * (t[:, 1, 2] - t[:, 0, 2]) + l2 * (t[:, 2, 2] - t[:, 0, 2])
        np.maximum.at(out, (jj * len(xs) + ii)[ok], z[ok])
    return out.reshape(len(ys), len(xs))
