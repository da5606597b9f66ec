"""The finish-stock march and the fixture-intrusion count against NumPy and Python peers.

_finish_stock_check: a 180 x 180 x 185 uint8 stock model (about six million voxels) and 100 000
cutting moves over five poses. The module's line is the whole call from the moves (grouping,
undo, march, figures); the same call over a 1-voxel grid shows its part that is not the march.
The fair peer starts from the posed tips as arrays and looks up exactly the module's step windows,
every (tip, step) pair of a pose in one pass, then the same figures; the full march looks up every
step of every tip, as the check is defined (`--quick` leaves it out).
fixture_intrusions: a million moves over the same five poses, against NumPy (each field read into
an array, poses told apart by one 1-D unique) and a plain Python loop, both from the moves.
Everything runs on one core; each line is the best of a few runs, and the benchmark stops with an
error if any result differs from the module's.
"""
import math
import os
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")   # one core for NumPy too
os.sched_setaffinity(0, {max(os.sched_getaffinity(0))})

import numpy as np  # noqa: E402

from _load import load  # noqa: E402
from _march import march_reference, march_windowed, undo  # noqa: E402

from quenvel.toolpath.types import MoveType, Segment  # noqa: E402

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


def finish_figures(marched):
    """The figures the benchmark compares, from per-pose (tips, depths)."""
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


def finish_windowed(vt, poses, occ):
    return finish_figures(march_windowed(vt, poses, occ, CELL, ORIGIN, PIVOT))


def finish_full(vt, poses, occ):
    return finish_figures(march_reference(vt, poses, occ, CELL, ORIGIN, PIVOT))


def intrusions_numpy(vt, segments, radius, fixture_z):
    """Each field into an array, poses told apart by one 1-D unique, each pose undone at once."""
    b = np.array([s.b_deg or 0.0 for s in segments], float)
    c = np.array([s.c_deg or 0.0 for s in segments], float)
    pts = np.column_stack([np.array([getattr(s, f) for s in segments], float) for f in "xyz"])
    keys, inverse = np.unique(b + 1j * c, return_inverse=True)
    count = 0
    for n, key in enumerate(keys):
        q = undo(rotation_rows(vt, key.real, key.imag), pts[inverse == n], PIVOT)
        inside = (q[:, 2] < fixture_z - 1e-06) & (
            np.hypot(q[:, 0] - PIVOT[0], q[:, 1] - PIVOT[1]) <= float(radius))
        count += int(inside.sum())
    return count


def intrusions_loop(vt, segments, radius, fixture_z):
    """One move at a time in plain Python, each pose's rotation computed once."""
    px, py, pz = (float(v) for v in PIVOT)
    below, radius = fixture_z - 1e-06, float(radius)
    rotations, count = {}, 0
    for s in segments:
        key = (float(s.b_deg or 0.0), float(s.c_deg or 0.0))
        r = rotations.get(key)
        if r is None:
            r = rotations[key] = rotation_rows(vt, *key).ravel().tolist()
        dx, dy, dz = float(s.x) - px, float(s.y) - py, float(s.z) - pz
        if r[2] * dx + r[5] * dy + r[8] * dz + pz < below:
            qx = r[0] * dx + r[3] * dy + r[6] * dz + px
            qy = r[1] * dx + r[4] * dy + r[7] * dz + py
            count += math.hypot(qx - px, qy - py) <= radius
    return count


def best_of(runs, fn, *args):
    """The result and the shortest wall time of `runs` calls, s."""
    best = math.inf
    for _ in range(runs):
        t0 = time.perf_counter()
        out = fn(*args)
        best = min(best, time.perf_counter() - t0)
    return out, best


def line(name, seconds, module_s=None):
    ratio = "" if module_s is None else f"   {seconds / module_s:6.1f}x the module's time"
    print(f"  {name:44s} {seconds:8.3f} s{ratio}", flush=True)


def main():
    vt, _ = load(description=__doc__.splitlines()[0])
    rng = np.random.default_rng(2026)
    ok = True

    occ = stock_model(rng)
    poses = posed_tips(vt, rng, 20_000)
    segs = [Segment(float(x), float(y), float(z), plat, MoveType.FEED, b_deg=tilt)
            for (tilt, plat), tips in poses for x, y, z in tips]
    print(f"finish stock: grid {occ.shape} ({occ.size / 1e6:.1f} M voxels, {occ.dtype}), "
          f"{len(segs)} cutting moves over {len(poses)} poses, one core")
    got, t_mod = best_of(5, vt._finish_stock_check, segs, Model(occ), PIVOT, EXPECTED)
    _, t_fixed = best_of(5, vt._finish_stock_check, segs, Model(occ[:1, :1, :1]), PIVOT, EXPECTED)
    fair, t_fair = best_of(3, finish_windowed, vt, poses, occ)
    line("module, the whole call", t_mod)
    line("module, the same call over a 1-voxel grid", t_fixed)
    line("NumPy, windows in one pass (fair peer)", t_fair, t_mod)
    checks = [("fair peer", fair)]
    if "--quick" not in sys.argv:
        full, t_full = best_of(1, finish_full, vt, poses, occ)
        line("NumPy, every step of every tip", t_full, t_mod)
        checks.append(("full march", full))
    for name, want in checks:
        for key, value in want.items():
            mine = ([w["stock_above_mm"] for w in got["finish_stock_worst_samples"]]
                    if key == "worst_depths" else got[key])
            if mine != value:
                ok = False
                print(f"  MISMATCH {key}: module {mine!r}, {name} {value!r}")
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
    print(f"fixture intrusions: {len(moves)} moves over {len(POSES)} poses, one core")
    got_n, t_mod = best_of(3, vt.fixture_intrusions, moves, PIVOT, radius, fixture_z)
    want_np, t_np = best_of(2, intrusions_numpy, vt, moves, radius, fixture_z)
    want_py, t_py = best_of(1, intrusions_loop, vt, moves, radius, fixture_z)
    line("module", t_mod)
    line("NumPy, field arrays and one unique (fair peer)", t_np, t_mod)
    line("plain Python loop", t_py, t_mod)
    for name, want in (("NumPy", want_np), ("loop", want_py)):
        if got_n != want:
            ok = False
            print(f"  MISMATCH count: module {got_n}, {name} {want}")
    print(f"  {got_n} intrusions")
    if not ok:
        sys.exit("results differ")


if __name__ == "__main__":
    main()
