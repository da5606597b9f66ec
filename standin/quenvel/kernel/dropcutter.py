"""Exact drop cutter for flat and ball end mills.

For each (x, y) column the tip height is the highest one at which the tool
touches the mesh without cutting into it. Every triangle offers three kinds
of contact: its facet, its edges and its corners. A tool lowered onto a
column stops at the highest contact of any of them, so the tip is the
maximum, over the vertices, edges and faces within the tool's reach of the
column, of the height at which the tool first meets each one. The work is
vectorised over (column, primitive) pairs that a grid broad phase finds.

Triangles are taken as two-sided surfaces; vertical faces and edges are
met through their edges and corners.
"""

import math

import numpy as np

from .cache import per_mesh

# (column, primitive) pairs computed in one batch; bounds the memory of a batch
_BATCH = 2_000_000
# slack on the barycentric inside test; a point this close outside a facet is
# met as well by the facet's edges, at the same height
_INSIDE_EPS = 1e-12
# edges and faces closer to vertical than this (as the sine of their slope
# from vertical) are met through their ends and edges instead
_STEEP = 1e-9


def drop_points(mesh, tool, xy):
    """Tool tip heights over arbitrary (x, y) columns, NaN where the tool touches nothing.

    ``tool`` is a flat or ball end mill (its ``kind`` and ``radius`` are read);
    ``xy`` is an N x 2 array in the mesh's frame, mm. Returns N float64 heights.
    """
    tool.validate()
    xy = np.asarray(xy, dtype=np.float64).reshape(-1, 2)
    return surface_drop(mesh, xy, float(tool.radius), tool.kind == "ball")


def drop_grid(mesh, tool, xs, ys):
    """Tool tip heights over the grid of columns ``xs`` by ``ys``, shape (len(ys), len(xs))."""
    tool.validate()
    xs = np.asarray(xs, dtype=np.float64).ravel()
    ys = np.asarray(ys, dtype=np.float64).ravel()
    grid_x, grid_y = np.meshgrid(xs, ys)
    xy = np.column_stack((grid_x.ravel(), grid_y.ravel()))
    pairing = _GridPairs(xs, ys) if len(xy) else None
    tips = surface_drop(mesh, xy, float(tool.radius), tool.kind == "ball", pairing)
    return tips.reshape(len(ys), len(xs))


def surface_drop(mesh, xy, radius, ball, pairing=None):
    """The drop over N x 2 columns ``xy`` for a tool of ``radius`` (0 gives the surface itself).

    ``pairing`` finds the columns inside a primitive's box; by default the
    columns are binned on a grid of cells.
    """
    tips = np.full(len(xy), -np.inf)
    if len(xy) == 0:
        return np.full(0, np.nan)
    prims = per_mesh(mesh, "drop_primitives", None, lambda: _primitives(mesh))
    grid = _Binning(xy, radius) if pairing is None else pairing
    reach = radius * (1.0 + 1e-12) + 1e-9
    for name, contact in _CONTACTS:
        if ball is None and name != "face":
            continue
        data = prims[name]
        if len(data["lo"]) == 0:
            continue
        for p, q in grid.pairs(data["lo"] - reach, data["hi"] + reach):
            # a contact is never above the primitive's top; primitives come
            # highest first, so most pairs under a high surface drop out here
            live = data["top"][p] > tips[q]
            p, q = p[live], q[live]
            z = contact(data, p, xy[q], radius, bool(ball))
            ok = np.isfinite(z)
            np.maximum.at(tips, q[ok], z[ok])
    tips[np.isneginf(tips)] = np.nan
    return tips


def surface_heights(mesh, xy):
    """Height of the highest surface over each (x, y), NaN where there is none."""
    xy = np.asarray(xy, dtype=np.float64).reshape(-1, 2)
    return surface_drop(mesh, xy, 0.0, None)


def _primitives(mesh):
    """Referenced vertices, non-vertical edges and non-vertical faces, with XY boxes."""
    vertices = np.asarray(mesh.vertices, dtype=np.float64)
    faces = np.asarray(mesh.faces, dtype=np.int64).reshape(-1, 3)
    used = np.unique(faces)
    v = vertices[used]

    pairs = np.sort(faces[:, [0, 1, 1, 2, 2, 0]].reshape(-1, 2), axis=1)
    # each edge once: unique on one integer key per vertex pair
    count = np.int64(len(vertices))
    keys = np.unique(pairs[:, 0] * count + pairs[:, 1])
    pairs = np.column_stack((keys // count, keys % count))
    a, b = vertices[pairs[:, 0]], vertices[pairs[:, 1]]
    d = b - a
    length = np.linalg.norm(d, axis=1)
    flat_len = np.hypot(d[:, 0], d[:, 1])
    keep = (length > 0) & (flat_len > _STEEP * np.maximum(length, 1e-300))
    a, d, length = a[keep], d[keep], length[keep]

    tri = vertices[faces]
    normal = np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0])
    size = np.linalg.norm(normal, axis=1)
    keep = (size > 0) & (np.abs(normal[:, 2]) > _STEEP * np.maximum(size, 1e-300))
    tri, normal, size = tri[keep], normal[keep], size[keep]
    normal = normal / size[:, None]
    normal *= np.where(normal[:, 2] < 0, -1.0, 1.0)[:, None]  # the upward side
    e1 = tri[:, 1, :2] - tri[:, 0, :2]
    e2 = tri[:, 2, :2] - tri[:, 0, :2]
    det = e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]
    inv = np.stack((np.stack((e2[:, 1], -e2[:, 0]), 1), np.stack((-e1[:, 1], e1[:, 0]), 1)), 1) / det[:, None, None]
    flat_n = np.hypot(normal[:, 0], normal[:, 1])
    with np.errstate(invalid="ignore", divide="ignore"):
        uphill = np.where(flat_n[:, None] > 0, -normal[:, :2] / flat_n[:, None], 0.0)

    kinds = {
        "face": {
            "o": tri[:, 0],
            "n": normal,
            "inv": inv,
            "uphill": uphill,
            "lo": tri[:, :, :2].min(axis=1),
            "hi": tri[:, :, :2].max(axis=1),
            "top": tri[:, :, 2].max(axis=1),
        },
        "edge": {
            "a": a,
            "d": d,
            "u": d / length[:, None] if len(d) else d,
            "lo": np.minimum(a, a + d)[:, :2],
            "hi": np.maximum(a, a + d)[:, :2],
            "top": np.maximum(a[:, 2], a[:, 2] + d[:, 2]),
        },
        "vertex": {"p": v, "lo": v[:, :2], "hi": v[:, :2], "top": v[:, 2]},
    }
    # highest first, so that the first batches raise the tips the rest must beat
    for data in kinds.values():
        order = np.argsort(-data["top"], kind="stable")
        for name in data:
            data[name] = data[name][order]
    return kinds


def _vertex(data, p, xy, r, ball):
    v = data["p"][p]
    d2 = (xy[:, 0] - v[:, 0]) ** 2 + (xy[:, 1] - v[:, 1]) ** 2
    z = np.where(d2 <= r * r, v[:, 2], np.nan)
    if ball:
        z = z + np.sqrt(np.maximum(r * r - d2, 0.0)) - r
    return z


def _edge(data, p, xy, r, ball):
    a, d = data["a"][p], data["d"][p]
    wx, wy = xy[:, 0] - a[:, 0], xy[:, 1] - a[:, 1]
    with np.errstate(invalid="ignore", divide="ignore"):
        if ball:
            # centre heights s above a where the ball's centre is r from the edge's line
            u = data["u"][p]
            wu = wx * u[:, 0] + wy * u[:, 1]
            qa = u[:, 0] ** 2 + u[:, 1] ** 2
            qb = -u[:, 2] * wu
            # squared distance of the column's foot from the line, as |w x u|^2 so
            # that a column on the line gives a clean zero
            cross = wx * u[:, 1] - wy * u[:, 0]
            qc = (wx * wx + wy * wy) * u[:, 2] ** 2 + cross * cross - r * r
            root = np.sqrt(qb * qb - qa * qc)
            # the upper root, in the form that keeps its digits
            s = np.where(qb <= 0, (-qb + root) / qa, -qc / (qb + root))
            length = np.linalg.norm(d, axis=1)
            t = (wu + s * u[:, 2]) / length
            inside = (t >= 0.0) & (t <= 1.0)
            return np.where(inside, a[:, 2] + s - r, np.nan)
        # flat: the stretch of the edge over the tool's disc, highest end
        qa = d[:, 0] ** 2 + d[:, 1] ** 2
        qb = -(wx * d[:, 0] + wy * d[:, 1])
        qc = wx * wx + wy * wy - r * r
        root = np.sqrt(qb * qb - qa * qc)
        lo = np.maximum((-qb - root) / qa, 0.0)
        hi = np.minimum((-qb + root) / qa, 1.0)
        t = np.where(d[:, 2] > 0, hi, lo)
        return np.where(lo <= hi, a[:, 2] + t * d[:, 2], np.nan)


def _face(data, p, xy, r, ball):
    o, n = data["o"][p], data["n"][p]
    # the contact point's XY: below the ball's centre along the normal, or the
    # uphill point of the flat end's rim
    step = n[:, :2] if ball else -data["uphill"][p]
    qx = xy[:, 0] - r * step[:, 0]
    qy = xy[:, 1] - r * step[:, 1]
    inv = data["inv"][p]
    rx, ry = qx - o[:, 0], qy - o[:, 1]
    l1 = inv[:, 0, 0] * rx + inv[:, 0, 1] * ry
    l2 = inv[:, 1, 0] * rx + inv[:, 1, 1] * ry
    inside = (l1 >= -_INSIDE_EPS) & (l2 >= -_INSIDE_EPS) & (l1 + l2 <= 1.0 + _INSIDE_EPS)
    z = o[:, 2] - (n[:, 0] * rx + n[:, 1] * ry) / n[:, 2]
    if ball:
        z = z + r * n[:, 2] - r
    return np.where(inside, z, np.nan)


_CONTACTS = (("face", _face), ("edge", _edge), ("vertex", _vertex))


class _Binning:
    """Columns sorted into square cells, to pair each primitive's XY box with
    the columns inside it."""

    def __init__(self, xy, radius):
        self.xy = xy
        lo, hi = xy.min(axis=0), xy.max(axis=0)
        span = hi - lo
        area = max(float(span[0]) * float(span[1]), float(span.max()) ** 2 / max(len(xy), 1), 1e-12)
        # about a half radius, but never so fine that cells outnumber columns by much
        cell = max(radius / 2.0, math.sqrt(area / (4.0 * len(xy))), 1e-9)
        self.lo, self.cell = lo, cell
        self.shape = (np.floor(span / cell).astype(np.int64) + 1).tolist()
        ix = np.minimum(((xy[:, 0] - lo[0]) / cell).astype(np.int64), self.shape[0] - 1)
        iy = np.minimum(((xy[:, 1] - lo[1]) / cell).astype(np.int64), self.shape[1] - 1)
        ids = iy * self.shape[0] + ix
        self.order = np.argsort(ids, kind="stable")
        counts = np.bincount(ids, minlength=self.shape[0] * self.shape[1])
        self.counts = counts
        self.starts = np.cumsum(counts) - counts

    def pairs(self, box_lo, box_hi):
        """(primitive, column) index arrays, in batches, for every column in a box."""
        nx, ny = self.shape
        c0 = np.floor((box_lo - self.lo) / self.cell).astype(np.int64)
        c1 = np.floor((box_hi - self.lo) / self.cell).astype(np.int64)
        c0 = np.maximum(c0, 0)
        c1 = np.minimum(c1, [nx - 1, ny - 1])
        live = np.flatnonzero((c0 <= c1).all(axis=1))
        c0, c1 = c0[live], c1[live]
        w = c1[:, 0] - c0[:, 0] + 1
        cells = w * (c1[:, 1] - c0[:, 1] + 1)
        for start, stop in _batches(cells):
            which, k = _runs(cells[start:stop])
            which += start
            cx = c0[which, 0] + k % w[which]
            cy = c0[which, 1] + k // w[which]
            cell = cy * self.shape[0] + cx
            count = self.counts[cell]
            has = count > 0
            which, cell, count = which[has], cell[has], count[has]
            for lo, hi in _batches(count):
                rep, local = _runs(count[lo:hi])
                rep += lo
                q = self.order[self.starts[cell[rep]] + local]
                p = live[which[rep]]
                xy = self.xy[q]
                inside = (
                    (xy[:, 0] >= box_lo[p, 0])
                    & (xy[:, 0] <= box_hi[p, 0])
                    & (xy[:, 1] >= box_lo[p, 1])
                    & (xy[:, 1] <= box_hi[p, 1])
                )
                yield p[inside], q[inside]


class _GridPairs:
    """Pairs of primitives and the columns of a grid ``xs`` by ``ys`` inside their boxes,
    found by binary search along each axis."""

    def __init__(self, xs, ys):
        self.nx = len(xs)
        self.xorder, self.yorder = np.argsort(xs, kind="stable"), np.argsort(ys, kind="stable")
        self.xs, self.ys = xs[self.xorder], ys[self.yorder]

    def pairs(self, box_lo, box_hi):
        i0 = np.searchsorted(self.xs, box_lo[:, 0], side="left")
        i1 = np.searchsorted(self.xs, box_hi[:, 0], side="right")
        j0 = np.searchsorted(self.ys, box_lo[:, 1], side="left")
        j1 = np.searchsorted(self.ys, box_hi[:, 1], side="right")
        w = np.maximum(i1 - i0, 0)
        cells = w * np.maximum(j1 - j0, 0)
        live = np.flatnonzero(cells)
        i0, j0, w, cells = i0[live], j0[live], w[live], cells[live]
        for start, stop in _batches(cells):
            which, k = _runs(cells[start:stop])
            which += start
            width = w[which]
            i = self.xorder[i0[which] + k % width]
            j = self.yorder[j0[which] + k // width]
            yield live[which], j * self.nx + i


def _batches(sizes):
    """(start, stop) runs of consecutive items whose sizes add up to about one batch."""
    ends = np.cumsum(sizes)
    start = 0
    while start < len(sizes):
        done = int(ends[start - 1]) if start else 0
        stop = max(int(np.searchsorted(ends, done + _BATCH, side="right")), start + 1)
        yield start, stop
        start = stop


def _runs(counts):
    """For items repeated ``counts`` times: each copy's item and its place in the run."""
    which = np.repeat(np.arange(len(counts)), counts)
    k = np.arange(len(which)) - np.repeat(np.cumsum(counts) - counts, counts)
    return which, k
