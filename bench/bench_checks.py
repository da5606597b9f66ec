"""The finish-stock march and the fixture-intrusion count against plain NumPy formulations.

_finish_stock_check: a 180 x 180 x 185 uint8 stock model (about six million voxels) and 100 000
cutting moves over five poses. fixture_intrusions: a million moves over the same five poses.
Each reference is the same computation written the obvious way over NumPy arrays; the benchmark
prints both times, their ratio, and stops with an error if the results differ.
"""
import math
import sys
import time

import numpy as np

from _load import load

from quenvel.toolpath.types import MoveType, Segment

POSES = [(0.0, 0.0), (35.0, 0.0), (35.0, 90.0), (35.0, 180.0), (-35.0, 270.0)]
SHAPE = (180, 180, 185)
CELL = 1.0
ORIGIN = np.array([-90.0, -90.0, -185.0])
PIVOT = np.array([0.0, 0.0, -235.0])
EXPECTED = 0.5


class Model:
    def __init__(self, occ):
        self.occ, self.cell, self.origin = occ, CELL, tuple(ORIGIN)


def surface(x, y):
    """The finished part's top: a dome over the blank, work mm."""
    return -40.0 - 0.004 * (x * x + y * y)


def stock_model(rng):
    """The blank after a rough: material up to 0.3 .. 2.5 mm above the finished surface."""
    xs = ORIGIN[0] + (np.arange(SHAPE[0]) + 0.5) * CELL
    ys = ORIGIN[1] + (np.arange(SHAPE[1]) + 0.5) * CELL
    zs = ORIGIN[2] + (np.arange(SHAPE[2]) + 0.5) * CELL
    gx, gy = np.meshgrid(xs, ys, indexing="ij")
    left = surface(gx, gy) + rng.uniform(0.3, 2.5, size=gx.shape)
    return (zs[None, None, :] < left[:, :, None]).astype(np.uint8)


def rotation_rows(vt, tilt, plat):
    return np.asarray(vt._rotation(tilt, plat))


def posed_tips(vt, rng, n):
    """n finish tips on the surface, work frame, then posed as each pose cuts them."""
    out = []
    for tilt, plat in POSES:
        x = rng.uniform(-70.0, 70.0, n)
        y = rng.uniform(-70.0, 70.0, n)
        work = np.column_stack((x, y, surface(x, y)))
        r = rotation_rows(vt, tilt, plat)
        out.append(((tilt, plat), (work - PIVOT) @ r.T + PIVOT))
    return out


def undo(r, pts, piv):
    """R^T . (p - pivot) + pivot, summed in the module's order so both sides agree to the bit."""
    d = pts - piv
    return np.column_stack([r[0, j] * d[:, 0] + r[1, j] * d[:, 1] + r[2, j] * d[:, 2] + piv[j]
                            for j in range(3)])


def march_reference(vt, poses, occ, cell, origin, pivot):
    """The march written plainly over NumPy arrays: per pose, (tips in the work frame, depths)."""
    shape, origin, pivot = np.array(np.shape(occ)), np.asarray(origin, float), np.asarray(pivot, float)
    out = []
    for (tilt, plat), tips in poses:
        r = rotation_rows(vt, tilt, plat)
        ax = vt._trunnion.tool_axis_in_part_frame(tilt, plat)
        pts = undo(r, np.asarray(tips, float), pivot)
        d = np.zeros(len(pts))
        reach = np.linalg.norm(shape * cell) + np.linalg.norm(pts - origin, axis=1).max()
        for k in range(1, int(math.ceil(reach / cell)) + 1):
            idx = np.floor((pts + ax * (k * cell) - origin) / cell).astype(np.int64)
            ok = ((idx >= 0) & (idx < shape)).all(axis=1)
            hit = np.zeros(len(pts), bool)
            if ok.any():
                hit[ok] = occ[idx[ok, 0], idx[ok, 1], idx[ok, 2]] > 0
            d[hit] = k * cell
        out.append((pts, d))
    return out


def finish_reference(vt, poses, occ):
    marched = march_reference(vt, poses, occ, CELL, ORIGIN, PIVOT)
    worst = []
    for _, d in marched:
        worst += [float(d[i]) for i in np.argsort(d)[-5:] if d[i] > EXPECTED + CELL]
    all_d = np.concatenate([d for _, d in marched])
    return {
        "finish_stock_mean_mm": float(np.mean(all_d)),
        "finish_stock_p95_mm": float(np.percentile(all_d, 95.0)),
        "finish_stock_max_mm": float(all_d.max()),
        "finish_stock_over_samples": int((all_d > EXPECTED + CELL).sum()),
        "finish_stock_checked_samples": len(all_d),
        "worst_depths": sorted(worst, reverse=True)[:5],
    }


def intrusions_reference(vt, segments, radius, fixture_z):
    b = np.array([float(s.b_deg or 0.0) for s in segments])
    c = np.array([float(s.c_deg or 0.0) for s in segments])
    pts = np.array([(float(s.x), float(s.y), float(s.z)) for s in segments])
    count = 0
    keys, inverse = np.unique(np.column_stack((b, c)), axis=0, return_inverse=True)
    for n, (tilt, plat) in enumerate(keys):
        rows = inverse.ravel() == n
        q = undo(rotation_rows(vt, tilt, plat), pts[rows], PIVOT)
        inside = (q[:, 2] < fixture_z - 1e-06) & (
            np.hypot(q[:, 0] - PIVOT[0], q[:, 1] - PIVOT[1]) <= float(radius))
        count += int(inside.sum())
    return count


def timed(fn, *args):
    t0 = time.perf_counter()
    out = fn(*args)
    return out, time.perf_counter() - t0


def report(name, module_s, reference_s):
    print(f"{name:28s} module {module_s:8.3f} s   NumPy reference {reference_s:8.3f} s   "
          f"ratio {reference_s / module_s:6.1f}x", flush=True)


def main():
    vt, _ = load(description=__doc__.splitlines()[0])
    rng = np.random.default_rng(2026)
    ok = True

    occ = stock_model(rng)
    poses = posed_tips(vt, rng, 20_000)
    segs = [Segment(float(x), float(y), float(z), plat, MoveType.FEED, b_deg=tilt)
            for (tilt, plat), tips in poses for x, y, z in tips]
    print(f"finish stock: grid {occ.shape} ({occ.size / 1e6:.1f} M voxels, {occ.dtype}), "
          f"{len(segs)} cutting moves over {len(poses)} poses")
    got, t_mod = timed(vt._finish_stock_check, segs, Model(occ), PIVOT, EXPECTED)
    want, t_ref = timed(finish_reference, vt, poses, occ)
    report("_finish_stock_check", t_mod, t_ref)
    for key, value in want.items():
        mine = ([w["stock_above_mm"] for w in got["finish_stock_worst_samples"]]
                if key == "worst_depths" else got[key])
        if mine != value:
            ok = False
            print(f"  MISMATCH {key}: module {mine!r}, reference {value!r}")
    print(f"  max {got['finish_stock_max_mm']:.1f} mm, p95 {got['finish_stock_p95_mm']:.2f} mm, "
          f"over {got['finish_stock_over_pct']:.1f} %")

    n_moves = 1_000_000
    picks = rng.integers(0, len(POSES), n_moves)
    work = np.column_stack((rng.uniform(-80, 80, n_moves), rng.uniform(-80, 80, n_moves),
                            rng.uniform(-200, -150, n_moves)))
    moves = []
    for p, q in zip(picks, work):
        tilt, plat = POSES[p]
        r = rotation_rows(vt, tilt, plat)
        x, y, z = (r @ (q - PIVOT) + PIVOT).tolist()
        moves.append(Segment(x, y, z, plat or None, MoveType.FEED, b_deg=tilt or None))
    fixture_z, radius = -180.0, 60.0
    print(f"fixture intrusions: {len(moves)} moves over {len(POSES)} poses")
    got_n, t_mod = timed(vt.fixture_intrusions, moves, PIVOT, radius, fixture_z)
    want_n, t_ref = timed(intrusions_reference, vt, moves, radius, fixture_z)
    report("fixture_intrusions", t_mod, t_ref)
    if got_n != want_n:
        ok = False
        print(f"  MISMATCH count: module {got_n}, reference {want_n}")
    print(f"  {got_n} intrusions")
    if not ok:
        sys.exit("results differ")


if __name__ == "__main__":
    main()
