"""Checks of a finished 3+2 program against the part it was made for.

A move's x, y, z are the tool tip in the posed frame of its own b_deg and c_deg: the seated part
turned about the pivot into that pose. These checks pose the seated part the same way
(`vt._transform`) and test the moves against its triangles.
"""
import math

import numpy as np

from quenvel.kernel.distance import ball_intrusion, distance_within
from quenvel.kernel.dropcutter import drop_points

# how far a rapid must lie inside the part to count as passing through it, mm
THROUGH_TOL = 1e-6
# points tested along each feed between two neighbouring tips of a row
CHORD_SAMPLES = 8


class Poses:
    """The seated part posed for each (b_deg, c_deg) asked for, built once each."""

    def __init__(self, vt, seated, pivot):
        self.vt, self.seated, self.pivot = vt, seated, np.asarray(pivot, dtype=np.float64)
        self.meshes = {}

    def __call__(self, b_deg, c_deg):
        key = (float(b_deg), float(c_deg))
        if key not in self.meshes:
            posed = self.seated.copy()
            posed.apply_transform(self.vt._transform(key[0], key[1], self.pivot))
            self.meshes[key] = posed
        return self.meshes[key]


def pose_runs(segments):
    """(b_deg, c_deg, moves) for each stretch of consecutive moves in one pose."""
    runs = []
    for s in segments:
        key = (float(s.b_deg or 0.0), float(s.c_deg or 0.0))
        if runs and runs[-1][0] == key:
            runs[-1][1].append(s)
        else:
            runs.append((key, [s]))
    return [(b, c, moves) for (b, c), moves in runs]


def segments_through(mesh, starts, ends, tol=THROUGH_TOL):
    """For each straight segment starts[k] -> ends[k], whether it passes through the
    interior of the closed ``mesh`` (deeper than ``tol``), not merely along its surface."""
    starts = np.asarray(starts, dtype=np.float64).reshape(-1, 3)
    ends = np.asarray(ends, dtype=np.float64).reshape(-1, 3)
    d = ends - starts
    length = np.linalg.norm(d, axis=1)
    # a segment that stays clear of the mesh's bounding box cannot enter it: only the rest
    # goes to the ray query, which is slow on a fine mesh
    lo, hi = np.asarray(mesh.bounds, dtype=np.float64)
    near = np.all((np.minimum(starts, ends) < hi - tol) & (np.maximum(starts, ends) > lo + tol),
                  axis=1)
    moving = np.flatnonzero((length > tol) & near)
    through = np.zeros(len(starts), dtype=bool)
    if len(moving) == 0:
        return through
    # the segment crosses the surface at these fractions of its length; between two
    # crossings it lies wholly inside or wholly outside, so one point tells
    locations, ray, _ = mesh.ray.intersects_location(
        starts[moving], d[moving] / length[moving, None], multiple_hits=True)
    locations = np.asarray(locations, dtype=np.float64).reshape(-1, 3)
    ray = np.asarray(ray, dtype=np.int64).reshape(-1)
    t = np.einsum("ij,ij->i", locations - starts[moving][ray], d[moving][ray]) / length[moving][ray] ** 2
    owner, mids = [], []
    for k, seg in enumerate(moving):
        cuts = np.unique(np.clip(np.concatenate(([0.0, 1.0], t[ray == k])), 0.0, 1.0))
        for a, b in zip(cuts[:-1], cuts[1:]):
            if (b - a) * length[seg] > tol:
                owner.append(seg)
                mids.append(starts[seg] + d[seg] * (a + b) / 2.0)
    if not mids:
        return through
    mids = np.array(mids)
    inside = mesh.contains(mids) & ~np.isfinite(distance_within(mesh, mids, tol))
    through[np.array(owner)[inside]] = True
    return through


def rapids_through_part(segments, poses):
    """How many rapids pass through the posed part on their way from the move before.

    Only moves of one pose are joined: between poses the rotaries index, which no
    straight move describes.
    """
    count = 0
    for b, c, moves in pose_runs(segments):
        pairs = [(p, s) for p, s in zip(moves[:-1], moves[1:]) if s.move.name == "RAPID"]
        if not pairs:
            continue
        starts = [(p.x, p.y, p.z) for p, _ in pairs]
        ends = [(s.x, s.y, s.z) for _, s in pairs]
        count += int(segments_through(poses(b, c), starts, ends).sum())
    return count


def rapids_touching_part(segments, poses, tool, step=None, tol=THROUGH_TOL):
    """How many rapids the tool itself (its whole body, not only the tip's line) would drive
    into the posed part on their way from the move before: each rapid sampled at most half a
    tool radius apart, a sample counting when the tool dropped there would stand above it.
    Rapids whose path stays above the part's top, or clear of its footprint by the tool's
    radius, cannot touch it and are not sampled."""
    r = float(tool.radius)
    step = r / 2.0 if step is None else step
    count = 0
    for b, c, moves in pose_runs(segments):
        posed = poses(b, c)
        (x0, y0, _), (x1, y1, z1) = posed.bounds
        for p, s in zip(moves[:-1], moves[1:]):
            if s.move.name != "RAPID":
                continue
            a, e = np.array([p.x, p.y, p.z], float), np.array([s.x, s.y, s.z], float)
            if min(a[2], e[2]) >= z1 or max(a[0], e[0]) < x0 - r or min(a[0], e[0]) > x1 + r \
                    or max(a[1], e[1]) < y0 - r or min(a[1], e[1]) > y1 + r:
                continue
            n = max(2, int(math.ceil(np.linalg.norm(e - a) / step)) + 1)
            pts = a + (e - a) * np.linspace(0.0, 1.0, n)[:, None]
            into = drop_points(posed, tool, pts[:, :2]) - pts[:, 2]
            if np.any(into[np.isfinite(into)] > tol):
                count += 1
    return count


def chord_error(segments, poses, tool):
    """The deepest the tool reaches into the part along the straight feed between two
    neighbouring tips of a row, mm (0.0 or less: it never does), with the number of feeds."""
    worst, feeds = -math.inf, 0
    r = float(tool.radius)
    for b, c, moves in pose_runs(segments):
        pairs = [(p, s) for p, s in zip(moves[:-1], moves[1:])
                 if p.move.name == "FEED" and s.move.name == "FEED" and p.y == s.y]
        if not pairs:
            continue
        feeds += len(pairs)
        a = np.array([(p.x, p.y, p.z) for p, _ in pairs])
        e = np.array([(s.x, s.y, s.z) for _, s in pairs])
        f = np.arange(1, CHORD_SAMPLES + 1) / (CHORD_SAMPLES + 1)
        points = (a[:, None, :] + (e - a)[:, None, :] * f[None, :, None]).reshape(-1, 3)
        posed = poses(b, c)
        if tool.kind == "ball":
            into = ball_intrusion(posed, points, r)
        else:
            into = drop_points(posed, tool, points[:, :2]) - points[:, 2]
        into = into[np.isfinite(into)]
        if len(into):
            worst = max(worst, float(into.max()))
    return worst, feeds


def reached_faces(vt, seated, pivot, tool, orientations, nx, step):
    """The faces some column of the finish lands on first, found as the strategy finds them:
    per pose, the drop-cutter grid over the posed part and one ray down each column."""
    poses = Poses(vt, seated, pivot)
    seen = np.zeros(len(seated.faces), dtype=bool)
    for o in orientations:
        posed = poses(o.tilt_deg, o.platter_deg)
        lo, hi = posed.bounds
        ny = max(2, math.ceil((hi[1] - lo[1]) / step) + 1)
        xs, ys = np.linspace(lo[0], hi[0], nx), np.linspace(lo[1], hi[1], ny)
        faces = np.asarray(vt._column_faces(posed, xs, ys, float(hi[2]) + 10.0))
        seen[faces[faces >= 0]] = True
    return seen


def held_faces(seated, plate_z):
    """Faces standing on the faceplate: facing down (normal Z below -0.5) with their top
    corner at most 1e-6 mm above the plate."""
    top = seated.triangles[:, :, 2].max(axis=1)
    return (top <= plate_z + 1e-6) & (seated.face_normals[:, 2] < -0.5)
