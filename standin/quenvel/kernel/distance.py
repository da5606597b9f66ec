"""Exact distances between points and a mesh's triangles, and tool-in-part checks.

These answer from the triangles themselves (closest points on facets, edges
and corners), not from samples of the surface, so they can grade what a drop
cutter produced.
"""

import numpy as np

from .cache import per_mesh
from .dropcutter import _Binning


def _triangles(mesh):
    tri = np.asarray(mesh.triangles, dtype=np.float64).reshape(-1, 3, 3)
    return tri, tri.min(axis=1), tri.max(axis=1)


def distance_within(mesh, points, reach):
    """Distance from each point to the nearest triangle, inf where none is within ``reach`` mm."""
    points = np.asarray(points, dtype=np.float64).reshape(-1, 3)
    best = np.full(len(points), np.inf)
    tri, lo, hi = per_mesh(mesh, "distance_triangles", None, lambda: _triangles(mesh))
    if len(points) == 0 or len(tri) == 0:
        return best
    reach = float(reach)
    grid = _Binning(points[:, :2], reach)
    for f, q in grid.pairs(lo[:, :2] - reach, hi[:, :2] + reach):
        near = (points[q, 2] >= lo[f, 2] - reach) & (points[q, 2] <= hi[f, 2] + reach)
        f, q = f[near], q[near]
        d = np.linalg.norm(closest_on_triangles(points[q], tri[f]) - points[q], axis=1)
        np.minimum.at(best, q, d)
    best[best > reach] = np.inf
    return best


def closest_on_triangles(p, tri):
    """Closest point of triangle ``tri[k]`` to point ``p[k]``, for N pairs."""
    a, b, c = tri[:, 0], tri[:, 1], tri[:, 2]
    ab, ac, ap = b - a, c - a, p - a
    bp, cp = p - b, p - c

    def dot(u, v):
        return np.einsum("ij,ij->i", u, v)

    d1, d2 = dot(ab, ap), dot(ac, ap)
    d3, d4 = dot(ab, bp), dot(ac, bp)
    d5, d6 = dot(ab, cp), dot(ac, cp)
    va = d3 * d6 - d5 * d4
    vb = d5 * d2 - d1 * d6
    vc = d1 * d4 - d3 * d2
    with np.errstate(invalid="ignore", divide="ignore"):
        # the face region first, then overwrite by the edge and corner regions
        denom = va + vb + vc
        v, w = vb / denom, vc / denom
        out = a + ab * v[:, None] + ac * w[:, None]
        t = d1 / (d1 - d3)
        sel = (vc <= 0) & (d1 >= 0) & (d3 <= 0)
        out[sel] = (a + ab * t[:, None])[sel]
        t = d2 / (d2 - d6)
        sel = (vb <= 0) & (d2 >= 0) & (d6 <= 0)
        out[sel] = (a + ac * t[:, None])[sel]
        t = (d4 - d3) / ((d4 - d3) + (d5 - d6))
        sel = (va <= 0) & ((d4 - d3) >= 0) & ((d5 - d6) >= 0)
        out[sel] = (b + (c - b) * t[:, None])[sel]
    sel = (d1 <= 0) & (d2 <= 0)
    out[sel] = a[sel]
    sel = (d3 >= 0) & (d4 <= d3)
    out[sel] = b[sel]
    sel = (d6 >= 0) & (d5 <= d6)
    out[sel] = c[sel]
    # a degenerate triangle: fall back to its nearest corner
    bad = ~np.isfinite(out).all(axis=1)
    if bad.any():
        corners = tri[bad]
        k = np.argmin(np.linalg.norm(corners - p[bad, None, :], axis=2), axis=1)
        out[bad] = corners[np.arange(len(k)), k]
    return out


def ball_intrusion(mesh, tips, radius):
    """How far the mesh reaches into a ball end mill at each tip, mm.

    The ball's centre stands ``radius`` above the tip; a positive value is
    that much inside the ball (a gouge), zero a touch, negative a gap (or
    -inf where no triangle is within twice the radius of the centre).
    """
    tips = np.asarray(tips, dtype=np.float64).reshape(-1, 3)
    centres = tips + [0.0, 0.0, float(radius)]
    return float(radius) - distance_within(mesh, centres, 2.0 * float(radius))


def flat_reach(mesh, tips, radius, above):
    """Nearest XY distance from each tip's axis to any part of a triangle standing
    higher than the tip plus ``above`` mm; inf where there is none within twice the radius.

    A flat end mill of ``radius`` standing on the tip is entered by the mesh
    where this is below the radius.
    """
    tips = np.asarray(tips, dtype=np.float64).reshape(-1, 3)
    best = np.full(len(tips), np.inf)
    tri, lo, hi = per_mesh(mesh, "distance_triangles", None, lambda: _triangles(mesh))
    if len(tips) == 0 or len(tri) == 0:
        return best
    reach = 2.0 * float(radius)
    grid = _Binning(tips[:, :2], reach)
    for f, q in grid.pairs(lo[:, :2] - reach, hi[:, :2] + reach):
        h = tips[q, 2] + float(above)
        live = hi[f, 2] > h
        f, q, h = f[live], q[live], h[live]
        np.minimum.at(best, q, _xy_distance_above(tips[q, :2], h, tri[f]))
    best[best > reach] = np.inf
    return best


def _xy_distance_above(p, h, tri):
    """XY distance from ``p[k]`` to the part of ``tri[k]`` above height ``h[k]``."""
    # clip each triangle to z > h: every corner above, and every edge crossing
    slots = []
    for i in range(3):
        a, b = tri[:, i], tri[:, (i + 1) % 3]
        slots.append((a[:, :2], a[:, 2] > h))
        with np.errstate(invalid="ignore", divide="ignore"):
            t = (h - a[:, 2]) / (b[:, 2] - a[:, 2])
        cross = ((a[:, 2] > h) != (b[:, 2] > h)) & (t >= 0) & (t <= 1)
        t = np.where(cross, t, 0.0)
        slots.append((a[:, :2] + (b[:, :2] - a[:, :2]) * t[:, None], cross))
    best = np.full(len(p), np.inf)
    # the clipped piece is convex, so its distance from an outside point is the
    # least over the segments joining its corners
    for i in range(len(slots)):
        for j in range(i, len(slots)):
            (u, ok_u), (v, ok_v) = slots[i], slots[j]
            ok = ok_u & ok_v
            d = _segment_distance_2d(p, u, v)
            best = np.where(ok, np.minimum(best, d), best)
    # over the piece itself
    a, b, c = tri[:, 0], tri[:, 1], tri[:, 2]
    e1, e2 = b[:, :2] - a[:, :2], c[:, :2] - a[:, :2]
    det = e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]
    r = p - a[:, :2]
    with np.errstate(invalid="ignore", divide="ignore"):
        l1 = (r[:, 0] * e2[:, 1] - r[:, 1] * e2[:, 0]) / det
        l2 = (e1[:, 0] * r[:, 1] - e1[:, 1] * r[:, 0]) / det
        z = a[:, 2] + l1 * (b[:, 2] - a[:, 2]) + l2 * (c[:, 2] - a[:, 2])
        over = (det != 0) & (l1 >= 0) & (l2 >= 0) & (l1 + l2 <= 1) & (z > h)
    return np.where(over, 0.0, best)


def _segment_distance_2d(p, u, v):
    d = v - u
    length2 = np.einsum("ij,ij->i", d, d)
    with np.errstate(invalid="ignore", divide="ignore"):
        t = np.clip(np.einsum("ij,ij->i", p - u, d) / length2, 0.0, 1.0)
    t = np.where(length2 > 0, t, 0.0)
    return np.linalg.norm(u + d * t[:, None] - p, axis=1)
