"""Voxel stock model for material removal.

The model is a box grid in the work frame: voxel ``[i, j, k]`` spans
``origin + cell * ([i, j, k] + [0..1])``; a value of ``occ`` above 0 is material.

- ``VoxelSim.for_blank(blank, tool, mesh=None, target_cell=None, max_voxels=6000000)``:
  ``blank`` a mapping with "x_lo", "x_hi", "y_lo", "y_hi", "z_lo", "z_hi" (work mm; without
  them a box of "x" by "y" centred on X0 Y0 with "z" below Z0). The edge is ``target_cell``
  (mm; None: a fiftieth of the blank's smallest side), widened until the grid holds at most
  ``max_voxels``; ``cell`` is the edge used, ``origin`` (3,) the grid's lowest corner. Every
  voxel whose centre lies in the blank starts as material. ``mesh`` is kept for reference.
- ``_apply_tool(tool)``: re-targets the model to ``tool`` (radius, flat or ball) by rebinding
  its own members only, so a shallow copy never changes the model it was copied from.
- ``carve_poses(tips, axis)``: ``tips`` (N, 3) work-frame tool tips (or anything NumPy reads
  as such), ``axis`` (3,) the spindle direction in the work frame, from the tip up. Removes
  every voxel whose centre lies in the tool at some tip: a flat end's cylinder from the tip
  up, or a ball end's ball and the cylinder above its centre. One pass over the grid.
- ``voxel_frame_coords(occ_shape, origin, cell, M, offset, i0, i1)``: the voxel centres of
  planes ``i0:i1`` as ``M @ centre + offset``, three arrays of shape (i1 - i0, ny, nz).
"""

import math

import numpy as np

from ..toolpath.heights import disc_min

# voxels handled per slab of the grid; bounds the temporaries of one pass
_SLAB_VOXELS = 1 << 20


class VoxelSim:
    def __init__(self, occ, cell, origin, tool=None, mesh=None):
        self.occ = occ
        self.cell = float(cell)
        self.origin = np.asarray(origin, dtype=np.float64).reshape(3)
        self.mesh = mesh
        self.tool = None
        self.radius = 0.0
        self.ball = False
        if tool is not None:
            self._apply_tool(tool)

    @classmethod
    def for_blank(cls, blank, tool, mesh=None, target_cell=None, max_voxels=6000000):
        lo, hi = _blank_box(blank)
        size = hi - lo
        if not np.all(np.isfinite(size)) or np.any(size <= 0):
            raise ValueError(f"voxel blank must have a positive size, got {tuple(size.tolist())}")
        budget = int(max_voxels)
        if budget < 1:
            raise ValueError(f"max_voxels must be at least 1, got {max_voxels!r}")
        cell = float(size.min()) / 50.0 if target_cell is None else float(target_cell)
        if not (math.isfinite(cell) and cell > 0):
            raise ValueError(f"voxel edge must be above zero, got {target_cell!r}")
        cell = max(cell, (float(np.prod(size)) / budget) ** (1.0 / 3.0))
        while True:
            dims = np.maximum(1, np.ceil(size / cell - 1e-9)).astype(np.int64)
            if int(np.prod(dims)) <= budget:
                break
            cell *= 1.01
        centres = [lo[a] + cell * (np.arange(dims[a]) + 0.5) for a in range(3)]
        inside = [c <= hi[a] for a, c in enumerate(centres)]
        occ = (inside[0][:, None, None] & inside[1][None, :, None] & inside[2][None, None, :]).astype(np.uint8)
        return cls(occ, cell, lo, tool=tool, mesh=mesh)

    def _apply_tool(self, tool):
        self.tool = tool
        self.radius = float(tool.radius)
        self.ball = getattr(tool, "kind", "flat") == "ball"

    def carve_poses(self, tips, axis):
        tips = np.asarray(tips, dtype=np.float64).reshape(-1, 3)
        tips = tips[np.all(np.isfinite(tips), axis=1)]
        if len(tips) == 0 or self.radius <= 0:
            return 0
        frame = _frame(axis)
        local = tips @ frame.T
        r, h = self.radius, self.cell
        # lowest tool surface over a lattice across the axis: each tip's height at its
        # nearest node, then spread over the footprint (with the ball's rise)
        u0 = local[:, 0].min() - r - h
        v0 = local[:, 1].min() - r - h
        nu = int(math.ceil((local[:, 0].max() + r + h - u0) / h)) + 1
        nv = int(math.ceil((local[:, 1].max() + r + h - v0) / h)) + 1
        floor = np.full((nv, nu), np.inf)
        iu = np.rint((local[:, 0] - u0) / h).astype(np.intp)
        iv = np.rint((local[:, 1] - v0) / h).astype(np.intp)
        np.minimum.at(floor, (iv, iu), local[:, 2])
        # a dense run of tips snapped to nodes spreads on its flanks: a quarter node taken
        # back from the reach keeps a sweep's volume within a few percent of the true one
        floor = disc_min(floor, h, r, ball=self.ball, reach=r - 0.25 * h)
        removed = 0
        offset = np.zeros(3)
        for i0, i1 in _slabs(self.occ.shape):
            u, v, w = voxel_frame_coords(self.occ.shape, self.origin, self.cell, frame, offset, i0, i1)
            ju = np.rint((u - u0) / h)
            jv = np.rint((v - v0) / h)
            inside = (ju >= 0) & (ju < nu) & (jv >= 0) & (jv < nv)
            ju = np.where(inside, ju, 0).astype(np.intp)
            jv = np.where(inside, jv, 0).astype(np.intp)
            cut = inside & (w >= floor[jv, ju])
            slab = self.occ[i0:i1]
            cut &= slab > 0
            removed += int(np.count_nonzero(cut))
            slab[cut] = 0
        return removed

    def __repr__(self):
        return f"VoxelSim({'x'.join(str(n) for n in self.occ.shape)}, cell {self.cell:.4g} mm)"


def voxel_frame_coords(occ_shape, origin, cell, M, offset, i0, i1):
    M = np.asarray(M, dtype=np.float64)
    base = M @ (np.asarray(origin, dtype=np.float64) + 0.5 * cell) + np.asarray(offset, dtype=np.float64)
    ii = np.arange(i0, i1) * cell
    jj = np.arange(occ_shape[1]) * cell
    kk = np.arange(occ_shape[2]) * cell
    out = []
    for row in range(3):
        out.append(
            (base[row] + M[row, 0] * ii)[:, None, None]
            + (M[row, 1] * jj)[None, :, None]
            + (M[row, 2] * kk)[None, None, :]
        )
    return out


def _slabs(shape):
    per_plane = max(1, int(shape[1]) * int(shape[2]))
    step = max(1, _SLAB_VOXELS // per_plane)
    for i0 in range(0, int(shape[0]), step):
        yield i0, min(int(shape[0]), i0 + step)


def _frame(axis):
    """Rows e1, e2, a: an orthonormal frame whose third row is the tool axis."""
    a = np.asarray(axis, dtype=np.float64).reshape(3)
    norm = float(np.linalg.norm(a))
    if not (math.isfinite(norm) and norm > 0):
        raise ValueError(f"tool axis must be a non-zero vector, got {a.tolist()}")
    a = a / norm
    ref = np.array([1.0, 0.0, 0.0]) if abs(a[0]) < 0.9 else np.array([0.0, 1.0, 0.0])
    e1 = ref - (ref @ a) * a
    e1 /= np.linalg.norm(e1)
    e2 = np.cross(a, e1)
    return np.vstack((e1, e2, a))


def _blank_box(blank):
    def num(key, default=0.0):
        value = blank.get(key, default)
        return default if value in (None, "") else float(value)

    if all(k in blank for k in ("x_lo", "x_hi", "y_lo", "y_hi", "z_lo", "z_hi")):
        lo = [num("x_lo"), num("y_lo"), num("z_lo")]
        hi = [num("x_hi"), num("y_hi"), num("z_hi")]
    else:
        x, y, z = num("x"), num("y"), num("z")
        lo, hi = [-x / 2.0, -y / 2.0, -z], [x / 2.0, y / 2.0, 0.0]
    return np.asarray(lo, dtype=np.float64), np.asarray(hi, dtype=np.float64)
