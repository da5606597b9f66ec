"""Clearance of the tool shank and spindle body against the part.

The stack rises from the tool tip along the tool axis: the flutes (which
cut, so they are not checked), then an optional plain shank at the tool
diameter, then the spindle nose/collet body.
"""

import dataclasses
import math

import numpy as np

from .kernel.cache import per_mesh


@dataclasses.dataclass
class SpindleProfile:
    #: True when the numbers come from the machine set-up rather than the defaults
    modelled: bool = False
    #: plain shank above the flutes at the tool diameter, mm
    shank_length: float = 0.0
    #: length of the spindle nose/collet body above the shank, mm
    body_length: float = 80.0
    #: diameter of that body, mm
    body_diameter: float = 40.0


#: an 80 mm body starting at the top of the flutes, no shank
DEFAULT_PROFILE = SpindleProfile()


def clears(mesh, tip, axis, tool, profile, margin):
    """True when the shank and body stand clear of ``mesh`` by more than ``margin``.

    ``tip`` is the tool tip, ``axis`` the unit vector from the tip up the
    spindle. The part is sampled at its vertices, triangle centres and edge
    midpoints, and across every triangle densely enough that each point of
    the surface lies within ``margin`` of a sample (up to a bound on the
    number of samples), so a touch of the bare shank or body is never missed
    and the margin is all the slack there is.

    The samples, and for each axis and stack radius a grid of them across
    the axis, are built once per mesh and reused while the mesh is unchanged,
    so a call costs a grid look-up, plus an exact test of the samples near
    the stack when the part comes within reach of it.
    """
    tip = np.asarray(tip, dtype=np.float64).reshape(3)
    axis = np.asarray(axis, dtype=np.float64).reshape(3)
    axis = axis / np.linalg.norm(axis)
    margin = float(margin)

    start = float(tool.flute_length)
    shank_end = start + float(profile.shank_length)
    parts = (
        (start, shank_end, float(tool.radius)),
        (shank_end, shank_end + float(profile.body_length), float(profile.body_diameter) / 2.0),
    )
    grids = None
    for lo, hi, radius in parts:
        if hi <= lo:
            continue
        reach = radius + margin
        if grids is None:
            grids = per_mesh(mesh, "spindle", margin, lambda: _Grids(_samples(mesh, margin)))
        if grids.get(axis, reach).hits(tip, lo - margin, hi + margin, reach):
            return False
    return True


class _Grids:
    """One mesh's samples and their grids, one per axis and stack radius."""

    # grids kept per mesh; the oldest goes first
    _LIMIT = 16

    def __init__(self, samples):
        self.samples = samples
        self.grids = {}

    def get(self, axis, reach):
        key = (tuple(axis.tolist()), reach)
        grid = self.grids.get(key)
        if grid is None:
            if len(self.grids) >= self._LIMIT:
                self.grids.pop(next(iter(self.grids)))
            grid = self.grids[key] = _AxisGrid(self.samples, axis, reach)
        return grid


class _AxisGrid:
    """Samples binned on a grid across one axis, with, for every cell, the
    highest sample along the axis within reach of any point of that cell."""

    # cells across the reach, and the most cells along a side
    _PER_REACH = 4.0
    _MAX_SIDE = 1024

    def __init__(self, samples, axis, reach):
        self.samples, self.axis = samples, axis
        helper = np.array([1.0, 0.0, 0.0]) if abs(axis[0]) < 0.9 else np.array([0.0, 1.0, 0.0])
        e1 = np.cross(axis, helper)
        e1 /= np.linalg.norm(e1)
        self.frame = np.stack((e1, np.cross(axis, e1)))
        along = samples @ axis
        # two products with a vector: far quicker than one with the 3 x 2 frame
        across = np.column_stack((samples @ self.frame[0], samples @ self.frame[1]))
        lo, hi = across.min(axis=0), across.max(axis=0)
        span = float((hi - lo).max())
        cell = max(reach / self._PER_REACH, span / self._MAX_SIDE, 1e-6)
        pad = int(math.ceil(reach / cell)) + 1
        self.cell, self.pad = cell, pad
        self.origin = lo - pad * cell
        shape = (np.floor((hi - lo) / cell).astype(np.int64) + 1 + 2 * pad).tolist()
        self.shape = shape
        ij = np.floor((across - self.origin) / cell).astype(np.int64)
        ij = np.minimum(ij, np.array(shape) - 1)
        ids = ij[:, 0] * shape[1] + ij[:, 1]
        top = np.full(shape[0] * shape[1], -np.inf)
        np.maximum.at(top, ids, along)
        top = top.reshape(shape)
        # the highest sample in any cell some point of which lies within reach
        near = np.full(shape, -np.inf)
        for di in range(-pad, pad + 1):
            for dj in range(-pad, pad + 1):
                gap = max(abs(di) - 1, 0) ** 2 + max(abs(dj) - 1, 0) ** 2
                if gap * cell * cell > reach * reach:
                    continue
                src = top[max(di, 0) : shape[0] + min(di, 0), max(dj, 0) : shape[1] + min(dj, 0)]
                dst = near[max(-di, 0) : shape[0] + min(-di, 0), max(-dj, 0) : shape[1] + min(-dj, 0)]
                np.maximum(dst, src, out=dst)
        self.near = near
        self.near_list = near.tolist()
        self.rows = (tuple(axis.tolist()), tuple(self.frame[0].tolist()), tuple(self.frame[1].tolist()))
        self.origin_u, self.origin_v = self.origin.tolist()
        # samples sorted by cell, then up the axis within a cell, so that one
        # binary search finds a cell's samples in a stretch of the axis
        self.along_lo = float(along.min())
        self.along_span = max(float(along.max()) - self.along_lo, 1e-9)
        key = ids + self._fraction(along)
        self.order = np.argsort(key)
        self.key = key[self.order]
        offsets = [
            (di, dj)
            for di in range(-pad, pad + 1)
            for dj in range(-pad, pad + 1)
            if (max(abs(di) - 1, 0) ** 2 + max(abs(dj) - 1, 0) ** 2) * cell * cell <= reach * reach
        ]
        self.offsets = np.array(offsets, dtype=np.int64)

    def _fraction(self, along):
        # position up the axis as a fraction, added to a cell id: the samples
        # fall in [0, 0.5]; a query beyond them stays clear of the next cell
        return np.clip(0.5 * (along - self.along_lo) / self.along_span, -0.25, 0.75)

    def hits(self, tip, lo, hi, reach):
        """True when a sample lies ``lo`` to ``hi`` up the axis from ``tip`` and
        at most ``reach`` from it."""
        # the quick path in plain floats: one call is one look-up for most tips
        x, y, z = tip.tolist()
        (a0, a1, a2), (u0, u1, u2), (v0, v1, v2) = self.rows
        along = x * a0 + y * a1 + z * a2
        i = math.floor((x * u0 + y * u1 + z * u2 - self.origin_u) / self.cell)
        j = math.floor((x * v0 + y * v1 + z * v2 - self.origin_v) / self.cell)
        rows, cols = self.shape
        if not (0 <= i < rows and 0 <= j < cols):
            return False
        # nothing within reach of this cell climbs to the stack's lower end
        slack = 1e-9 * (1.0 + abs(along))
        if self.near_list[i][j] < along + lo - slack:
            return False
        cells = self.offsets + (i, j)
        inside = (cells[:, 0] >= 0) & (cells[:, 0] < rows) & (cells[:, 1] >= 0) & (cells[:, 1] < cols)
        cells = cells[inside]
        ids = cells[:, 0] * cols + cells[:, 1]
        # a generous stretch of the axis: the key carries fewer digits than a length
        pad = 1e-6 * self.along_span + slack
        # a cell wholly within reach with a sample well inside the stretch is a hit
        at = self.frame @ tip - self.origin
        far = np.maximum(np.abs(cells * self.cell - at), np.abs((cells + 1) * self.cell - at))
        whole = np.einsum("ij,ij->i", far, far) <= (reach * (1.0 - 1e-9)) ** 2
        if whole.any() and hi - lo > 4.0 * pad:
            w_ids = ids[whole]
            w_first = np.searchsorted(self.key, w_ids + self._fraction(along + lo + 2.0 * pad), side="left")
            w_last = np.searchsorted(self.key, w_ids + self._fraction(along + hi - 2.0 * pad), side="right")
            if np.any(w_last > w_first):
                return True
        first = np.searchsorted(self.key, ids + self._fraction(along + lo - pad), side="left")
        last = np.searchsorted(self.key, ids + self._fraction(along + hi + pad), side="right")
        count = last - first
        total = int(count.sum())
        if total == 0:
            return False
        picks = np.repeat(first - np.cumsum(count) + count, count) + np.arange(total)
        near = self.samples[self.order[picks]]
        rel = near - tip
        up = rel @ self.axis
        radial = np.linalg.norm(rel - np.outer(up, self.axis), axis=1)
        return bool(np.any((up >= lo) & (up <= hi) & (radial <= reach)))


#: most samples laid across the triangles of one mesh; beyond it they are spread wider
_MAX_FILL = 4_000_000


def _samples(mesh, margin):
    vertices = np.asarray(mesh.vertices, dtype=np.float64)
    faces = np.asarray(mesh.faces)
    if len(faces) == 0:
        return vertices.reshape(-1, 3)
    centres = vertices[faces].mean(axis=1)
    edges = np.asarray(mesh.edges_unique)
    midpoints = vertices[edges].mean(axis=1)
    return np.vstack((vertices, centres, midpoints, _fill(vertices[faces], margin)))


def _fill(tri, margin):
    """Points across each triangle on a lattice of its edges split into n equal steps,
    with steps of at most sqrt(3) * margin: no point of a triangle of such steps lies
    farther than the margin from its corners."""
    longest = np.max(np.linalg.norm(tri - np.roll(tri, 1, axis=1), axis=2), axis=1)
    step = math.sqrt(3.0) * margin
    if not step > 0:
        # no margin to cover: spread the samples as the bound allows
        step = float(longest.max()) / 64.0
    while True:
        n = np.maximum(np.ceil(longest / step).astype(np.int64), 1)
        if int(((n + 1) * (n + 2) // 2).sum()) <= _MAX_FILL:
            break
        step *= 1.5
    pieces = []
    for k in np.unique(n[n > 1]):
        i, j = np.meshgrid(np.arange(k + 1), np.arange(k + 1), indexing="ij")
        keep = (i + j) <= k
        u, v = i[keep] / k, j[keep] / k
        group = tri[n == k]
        a = group[:, 0, None, :]
        pieces.append((a + (group[:, 1, None, :] - a) * u[None, :, None] + (group[:, 2, None, :] - a) * v[None, :, None]).reshape(-1, 3))
    return np.concatenate(pieces) if pieces else np.empty((0, 3))
