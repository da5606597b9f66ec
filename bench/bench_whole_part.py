"""Whole-part planning: the visibility owners on a part of about 100 000 faces and the links of a
million moves.

visible_face_owners, the 15 default whole-part directions, on the demo part subdivided:
- 6 080 faces with the mesh's own ray query (trimesh's engine), wrapped and timed, so the wall
  time splits into the ray queries' and the module's own (scoring, candidate selection, ray
  set-up, claiming);
- 97 280 faces with the module's own time alone: the ray query is answered at once, each ray
  seeing the face it aims at (found from its origin), since trimesh's engine tests every
  triangle in the bounding box of a long tilted ray and would take many minutes there (its time
  grows with faces times rays; see the 6 080-face line).
The peer is the same rules written with NumPy, one vectorised step per direction, on the same
ray answers; both results are checked equal.

whole_part_links: a million moves in five poses (per pass a rapid above, an approach, cutting
moves, a verified hop and a cut), against a plain Python loop of the same rules, the checks of
the positions read included, each on its own identical copy of the moves; the two linked
programs are checked equal move for move.
"""
import math
import time

import numpy as np

from _load import load

from demo_part import demo_part
from quenvel.toolpath.types import MoveType, Segment, Toolpath

LABEL = "Choosing whole-part directions"


class TimedMesh:
    """The mesh as the visibility owners read it, with its ray query timed. With `instant`,
    the query answers at once: each ray sees the face whose centre it aims at."""

    def __init__(self, mesh, instant=False):
        self._mesh = mesh
        self.ray_time = 0.0
        self.rays = 0
        self.queries = 0
        self.ray = self
        self._distance = float(np.linalg.norm(mesh.extents)) + 1.0
        self._faces = ({key: f for f, key in enumerate(map(tuple, np.round(
            mesh.triangles_center, 6)))} if instant else None)

    def intersects_first(self, origins, directions):
        t0 = time.perf_counter()
        try:
            if self._faces is None:
                return self._mesh.ray.intersects_first(origins, directions)
            aimed = np.round(origins + directions * self._distance, 6)
            return np.array([self._faces.get(tuple(p), -1) for p in aimed], dtype=np.int64)
        finally:
            self.ray_time += time.perf_counter() - t0
            self.rays += len(origins)
            self.queries += 1

    def __getattr__(self, name):
        return getattr(self._mesh, name)


def owners_numpy(vt, mesh, orientations):
    """The visibility owners in NumPy: one vectorised step per direction."""
    centres = np.asarray(mesh.triangles_center, dtype=float)
    normals = np.asarray(mesh.face_normals, dtype=float)
    distance = float(np.linalg.norm(mesh.extents)) + 1.0
    owners = np.full(len(mesh.faces), -1, dtype=np.int64)
    best = np.full(len(mesh.faces), 1e-06)
    for k, o in enumerate(orientations):
        vt.check_cancel()
        vt.report_progress(LABEL, k, len(orientations))
        axis = vt._rotation(o.tilt_deg, o.platter_deg).T @ np.array([0.0, 0.0, 1.0])
        score = normals @ axis
        ids = np.flatnonzero(score > best + 1e-09)
        if len(ids) == 0:
            continue
        hits = np.asarray(mesh.ray.intersects_first(centres[ids] + axis * distance,
                                                    np.tile(-axis, (len(ids), 1))))
        seen = ids[hits == ids]
        best[seen] = score[seen]
        owners[seen] = k
    return owners


def subdivided(faces):
    mesh = demo_part()
    while len(mesh.faces) < faces:
        mesh = mesh.subdivide()
    return mesh


def bench_owners(vt, mesh, instant):
    dirs = vt.whole_part_orientations(90.0)
    for cached in ("triangles_center", "face_normals", "extents", "faces"):
        getattr(mesh, cached)     # the mesh's own caches are filled before either run
    timed = TimedMesh(mesh, instant)
    t0 = time.perf_counter()
    owners = vt.visible_face_owners(timed, dirs)
    wall = time.perf_counter() - t0

    peer = TimedMesh(mesh, instant)
    t0 = time.perf_counter()
    expected = owners_numpy(vt, peer, dirs)
    peer_wall = time.perf_counter() - t0
    assert np.array_equal(owners, expected), "the module and the NumPy peer disagree"

    rays = "rays answered at once" if instant else "trimesh's ray query"
    print(f"visible_face_owners: {len(mesh.faces)} faces, {len(dirs)} directions, {rays}: "
          f"{timed.queries} queries, {timed.rays} rays, {int((owners >= 0).sum())} faces owned")
    print(f"  module  wall {wall:8.3f} s = ray queries {timed.ray_time:8.3f} s + own "
          f"{(wall - timed.ray_time) * 1e3:8.2f} ms")
    print(f"  NumPy   wall {peer_wall:8.3f} s = ray queries {peer.ray_time:8.3f} s + own "
          f"{(peer_wall - peer.ray_time) * 1e3:8.2f} ms")


POSES = [(0.0, 0.0), (35.0, 0.0), (35.0, 90.0), (35.0, 180.0), (35.0, 270.0)]


def make_moves(n):
    """n moves in five poses, a pass of 25 per repeat: rapid above, approach, cuts, a lift."""
    R, F = MoveType.RAPID, MoveType.FEED
    per_pose = n // len(POSES)
    out = []
    for b, c in POSES:
        for j in range(per_pose // 25):
            x, y = float(j % 97), float(j // 97)
            out.append(Segment(x, y, 12.0, c, R, b_deg=b))            # local rapid above
            out.append(Segment(x, y, 2.0, c, R, b_deg=b))             # the approach
            for k in range(21):
                out.append(Segment(x + 0.5 * k, y, -1.0, c, MoveType.FEED, b_deg=b))
            out.append(Segment(x + 10.0, y, 3.0, c, R, b_deg=b,       # a verified hop
                               clearance_verified=True))
            out.append(Segment(x + 10.0, y, -1.5, c, F, b_deg=b))
    return out


def links_python(tp, clearance, feed_plane_ids=None):
    """The links, written as a plain Python loop, with the same finite-position checks."""
    RAPID, FEED = MoveType.RAPID, MoveType.FEED
    exempt = frozenset(feed_plane_ids) if feed_plane_ids else frozenset()
    isfinite = math.isfinite

    def checked(s, i, *fields):
        for f in fields:
            if not isfinite(float(getattr(s, f))):
                raise RuntimeError(f"the toolpath gave a move at index {i} with {f} = ...")

    def is_approach(seg, nxt, exempt_ids=frozenset()):
        if id(seg) not in exempt_ids and seg.clearance_verified:
            return False
        if nxt is None or nxt.move != FEED:
            return False
        if abs(float(nxt.x) - float(seg.x)) > 1e-9 or abs(float(nxt.y) - float(seg.y)) > 1e-9:
            return False
        return float(nxt.z) < float(seg.z) - 1e-9

    out = [Segment(0.0, 0.0, clearance, c_deg=0.0, b_deg=0.0, move=RAPID)]
    segs = tp.segments
    n = len(segs)
    last_i = -1
    for i, seg in enumerate(segs):
        prev = out[-1]
        if (seg.b_deg, seg.c_deg) != (prev.b_deg, prev.c_deg):
            checked(prev, last_i, "x", "y")
            checked(seg, i, "x", "y")
            out.append(Segment(prev.x, prev.y, clearance, c_deg=prev.c_deg, b_deg=prev.b_deg,
                               move=RAPID))
            out.append(Segment(prev.x, prev.y, clearance, c_deg=seg.c_deg, b_deg=seg.b_deg,
                               move=RAPID))
            out.append(Segment(seg.x, seg.y, clearance, c_deg=seg.c_deg, b_deg=seg.b_deg,
                               move=RAPID))
        if seg.move == RAPID:
            checked(seg, i, "x", "y", "z")
            nxt = segs[i + 1] if i + 1 < n else None
            if nxt is not None and (nxt.b_deg, nxt.c_deg) != (seg.b_deg, seg.c_deg):
                nxt = None  # the next pose's first cut does not follow a pose's last rapid
            if nxt is not None:
                checked(nxt, i + 1, "x", "y", "z")
            if not is_approach(seg, nxt, exempt):
                seg.z = max(float(seg.z), clearance)
        out.append(seg)
        last_i = i
    last = out[-1]
    checked(last, last_i, "x", "y")
    out.append(Segment(last.x, last.y, clearance, c_deg=last.c_deg, b_deg=last.b_deg,
                       move=RAPID))
    out.append(Segment(last.x, last.y, clearance, c_deg=0.0, b_deg=0.0, move=RAPID))
    tp.segments = out
    tp.required_safe_z = clearance
    return tp


def rows(segs):
    return [(s.x, s.y, s.z, s.b_deg, s.c_deg, s.move) for s in segs]


def bench_links(vt, n=1_000_000):
    mine, theirs = make_moves(n), make_moves(n)
    tp_mine = Toolpath(mine, "T1", "vardo_trunnion")
    tp_theirs = Toolpath(theirs, "T1", "vardo_trunnion")
    t0 = time.perf_counter()
    vt.whole_part_links(tp_mine, 40.0)
    t_mine = time.perf_counter() - t0
    t0 = time.perf_counter()
    links_python(tp_theirs, 40.0)
    t_theirs = time.perf_counter() - t0
    assert rows(tp_mine.segments) == rows(tp_theirs.segments), "the two programs differ"
    inputs = {id(s) for s in mine}
    assert [s for s in tp_mine.segments if id(s) in inputs] == mine
    print(f"whole_part_links: {len(mine)} moves -> {len(tp_mine.segments)} moves "
          f"({len(POSES)} poses)")
    print(f"  module        {t_mine:8.3f} s  ({t_mine / len(mine) * 1e9:6.0f} ns per move)")
    print(f"  Python loop   {t_theirs:8.3f} s  ({t_theirs / len(mine) * 1e9:6.0f} ns per move)"
          f"  ratio {t_theirs / t_mine:5.1f}x")


def main():
    vt, _ = load(description=__doc__.splitlines()[0])
    bench_owners(vt, subdivided(6_000), instant=False)
    bench_owners(vt, subdivided(90_000), instant=True)
    bench_links(vt)


if __name__ == "__main__":
    main()
