"""How deep points lie below the top surface of a posed part.

The upper envelope of a mesh is what a straight-down look at it sees: for
each (x, y) column, the first surface met coming down from above.
"""

import numpy as np

from .kernel.dropcutter import surface_heights


class UpperEnvelope:
    def __init__(self, mesh):
        self.mesh = mesh
        self.top = float(mesh.bounds[1][2])

    def edge_z(self, xy):
        """Height of the first surface over each (x, y); NaN where there is none.

        The highest point of any triangle over the column, a triangle's own
        edges included, which is what a ray coming straight down meets first.
        """
        xy = np.asarray(xy, dtype=np.float64).reshape(-1, 2)
        return surface_heights(self.mesh, xy)

    def depth(self, points):
        """How far each point lies below the outside surface over it, mm.

        Larger is deeper; negative means the point is above the surface.
        NaN where nothing of the part is over or under that column.
        """
        points = _as_points(points)
        if len(points) == 0:
            return np.empty(0, dtype=np.float64)
        return self.edge_z(points[:, :2]) - points[:, 2]

    def over(self, points, limit):
        """True where a point lies deeper than ``limit`` (NaN is never over)."""
        d = self.depth(points)
        with np.errstate(invalid="ignore"):
            return d > float(limit)


def upper_envelope(mesh):
    return UpperEnvelope(mesh)


def _as_points(points):
    points = np.asarray(points, dtype=np.float64)
    if points.size == 0:
        return points.reshape(0, 3)
    if points.ndim != 2 or points.shape[1] != 3:
        raise ValueError(f"points must be an N x 3 array, got shape {points.shape}")
    return points
