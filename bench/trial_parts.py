"""A trial of the main job on several parts, as a review before release would run it.

Each part goes through the demo's settings: seating and the whole-part clearance, the rough
(`trunnion_adaptive`, carried stock, feed plane), the finish on what the rough left
(`trunnion_indexed` with the carried model), both linked with `whole_part_links`, and a
whole-part finish over `whole_part_orientations` / `visible_face_owners`. Every program is then
checked as a machinist would: cutting tips against the posed part's triangles (gouge depth),
rapids through the posed part, rotaries at 0 at both ends, moves above the clearance, the
reports' per-pose move counts against the toolpath, the finish stock, the progress lines shown,
and the time taken. A part the job must refuse is shown with its message.

    python bench/trial_parts.py [--module build] [--only plate,thin,...]
"""
import math
import time

import numpy as np
import trimesh

from _load import load  # noqa: E402  (puts the stand-in host on the path)

import quenvel.progress as progress  # noqa: E402

# count the progress lines before the module binds the host's function at load
SHOWN = []
_report = progress.report_progress


def _counting(label, index, count, detail=None):
    SHOWN.append((str(label), index, count))
    return _report(label, index, count, detail)


progress.report_progress = _counting

from demo_part import cell_part, demo_part  # noqa: E402
from program_checks import Poses, chord_error, rapids_through_part  # noqa: E402
from quenvel.kernel.distance import ball_intrusion, flat_reach  # noqa: E402
from quenvel.toolpath.types import MoveType, Segment  # noqa: E402

# the demo's settings and tools
from run_demo import (FINISH_TOOL, FIXTURE_RADIUS, OFFSET, ROUGH_TOOL, STEPDOWN,  # noqa: E402
                      STOCK_TO_LEAVE, finish_job, rough_job, table)

NX = 120
# cutting tips checked per program at most (a random sample beyond), and on a fine mesh
# (each tip is measured against every triangle near it) the tips and the feeds between them
MAX_CHECKED = 40000
FINE_TIPS, FINE_CHORDS = 8000, 1500
TOL = 1e-6
# faces above which the visibility owners are timed on a few directions only
FINE_FACES = 30000


def box_stock(mesh, margin_xy=3.0, margin_z=2.0):
    ex, ey, ez = mesh.extents
    return {"kind": "box", "x": ex + 2 * margin_xy, "y": ey + 2 * margin_xy, "z": ez + margin_z}


def plate():
    """A 150 x 225 x 16 mm plate with four pockets 8 mm deep and a middle pocket."""
    xs = [-75, -68, -30, -22, 22, 30, 68, 75]
    ys = [-112.5, -105, -45, -37, 37, 45, 105, 112.5]
    zs = [0, 8, 16]

    def solid(x, y, z):
        if z < 8:
            return True
        pocket_x = -68 < x < -30 or 30 < x < 68
        pocket_y = -105 < y < -45 or 45 < y < 105
        return not (pocket_x and pocket_y) and not (-22 < x < 22 and -37 < y < 37)

    return cell_part(xs, ys, zs, solid)


def thin():
    """A tall thin part: 20 x 30 mm, 80 mm high, with a step at half height."""
    xs = [-10, 0, 10]
    ys = [-15, 0, 15]
    zs = [0, 40, 80]
    return cell_part(xs, ys, zs, lambda x, y, z: z < 40 or x < 0)


def overhang():
    """A mushroom: a 20 x 20 mm stem 20 mm high under a 50 x 40 x 10 mm cap."""
    xs = [-25, -10, 10, 25]
    ys = [-20, -10, 10, 20]
    zs = [0, 5, 25, 35]

    def solid(x, y, z):
        if z < 5 or z > 25:
            return True  # the foot and the cap
        return -10 < x < 10 and -10 < y < 10

    return cell_part(xs, ys, zs, solid)


def dome():
    """A fine-meshed dome: an icosphere of radius 22 flattened 9 mm below its centre.

    The vertices below the cut are pressed onto its plane (the lower cap of a sphere projects
    one to one), so the mesh stays watertight without a capping step."""
    sphere = trimesh.creation.icosphere(subdivisions=6, radius=22.0)
    v = sphere.vertices.copy()
    v[:, 2] = np.maximum(v[:, 2], -9.0) + 9.0
    return trimesh.Trimesh(vertices=v, faces=sphere.faces, process=False)


def metres():
    """The demo part left in metres: 0.06 x 0.04 x 0.031, in the millimetre blank."""
    m = demo_part()
    m.apply_scale(0.001)
    return m


PARTS = {
    "plate": (plate, lambda m: box_stock(m, 3.0, 2.0)),
    "thin": (thin, lambda m: box_stock(m, 3.0, 2.0)),
    "overhang": (overhang, lambda m: box_stock(m, 3.0, 2.0)),
    "dome": (dome, lambda m: box_stock(m, 3.0, 2.0)),
    "metres": (metres, lambda m: {"kind": "box", "x": 66.0, "y": 46.0, "z": 34.0}),
    "too_tall": (demo_part, lambda m: {"kind": "box", "x": 66.0, "y": 46.0, "z": 25.0}),
}


def sample(tips, rng, most):
    if len(tips) > most:
        tips = tips[rng.choice(len(tips), most, replace=False)]
    return tips


def gouge(segments, poses, tool, rng, most):
    """The deepest any cutting tip reaches into the posed part, mm (<= 0: none), with the
    closest a flat tool's axis stands to the part beside or under it."""
    worst, checked = -math.inf, 0
    by_pose = {}
    for s in segments:
        if s.move == MoveType.FEED:
            by_pose.setdefault((float(s.b_deg), float(s.c_deg)), []).append((s.x, s.y, s.z))
    r = float(tool.radius)
    for (b, c), tips in by_pose.items():
        tips = sample(np.asarray(tips, dtype=np.float64), rng, most)
        posed = poses(b, c)
        if tool.kind == "ball":
            into = ball_intrusion(posed, tips, r)
        else:
            # the part above the tip within the cylinder: that much of the radius is gouged
            into = r - flat_reach(posed, tips, r, TOL)
        into = into[np.isfinite(into)]
        checked += len(tips)
        if len(into):
            worst = max(worst, float(into.max()))
    return worst, checked


def rapids_into_stock(vt, segments, carrier, pivot):
    """How many rapids of a rough run through material its own carried model still holds at
    the end (so held while the rapid ran), and the deepest such tip, mm up the tool axis.

    The tip is followed along each rapid at half a voxel; a tip counts when the voxel under it
    and the one above it along the tool axis are material, so a tip grazing the model's
    surface (one voxel edge of grid error) is not counted."""
    occ = np.asarray(carrier.occ) > 0
    cell, origin = float(carrier.cell), np.asarray(carrier.origin, dtype=np.float64)
    pivot = np.asarray(pivot, dtype=np.float64)
    shape = np.array(occ.shape)

    def material(p):
        idx = np.floor((p - origin) / cell).astype(np.int64)
        ok = np.all((idx >= 0) & (idx < shape), axis=1)
        out = np.zeros(len(p), dtype=bool)
        out[ok] = occ[idx[ok, 0], idx[ok, 1], idx[ok, 2]]
        return out

    count, deepest = 0, 0.0
    for prev, s in zip(segments[:-1], segments[1:]):
        if s.move != MoveType.RAPID or (prev.b_deg, prev.c_deg) != (s.b_deg, s.c_deg):
            continue
        a = np.array([prev.x, prev.y, prev.z], dtype=np.float64)
        e = np.array([s.x, s.y, s.z], dtype=np.float64)
        n = max(1, int(math.ceil(np.linalg.norm(e - a) / (cell / 2.0))))
        pts = a + (e - a) * (np.arange(n + 1) / n)[:, None]
        r = np.asarray(vt._rotation(s.b_deg, s.c_deg), dtype=np.float64)
        work = (pts - pivot) @ r + pivot
        axis = np.array([0.0, 0.0, 1.0]) @ r
        hit = material(work) & material(work + axis * cell)
        if hit.any():
            count += 1
            depth = 0.0
            for p in work[hit]:
                k = 1
                while k < 400 and material((p + axis * cell * k)[None])[0]:
                    k += 1
                depth = max(depth, k * cell)
            deepest = max(deepest, depth)
    return count, deepest


def chord_sample(moves, rng, most):
    """The moves again, or on a program with more than ``most`` feeds between neighbouring
    tips a random choice of that many, each pair kept apart by a rapid so that only the
    chosen feeds are measured."""
    pairs = [k for k in range(len(moves) - 1)
             if moves[k].move == MoveType.FEED and moves[k + 1].move == MoveType.FEED]
    if len(pairs) <= most:
        return moves
    out = []
    for k in sorted(rng.choice(pairs, most, replace=False)):
        p = moves[k]
        out += [p, moves[k + 1], Segment(p.x, p.y, p.z, c_deg=p.c_deg, b_deg=p.b_deg,
                                         move=MoveType.RAPID)]
    return out


def counts_add_up(tp):
    rows = tp.trunnion_report["orientations"]
    return sum(int(r["segments"]) for r in rows) == len(tp.segments)


def program_row(name, tp, seconds, linked, clearance, poses, tool, rng, shown, extra=""):
    moves = linked
    feeds = sum(1 for s in moves if s.move == MoveType.FEED)
    fine = len(poses.seated.faces) > FINE_FACES
    depth, checked = gouge(moves, poses, tool, rng, FINE_TIPS if fine else MAX_CHECKED)
    through = rapids_through_part(moves, poses)
    first, last = moves[0], moves[-1]
    home = ((float(first.b_deg), float(first.c_deg)) == (0.0, 0.0)
            and (float(last.b_deg), float(last.c_deg)) == (0.0, 0.0))
    top = max(float(s.z) for s in moves)
    chord = ""
    if tool.kind == "ball":
        worst, _ = chord_error(chord_sample(moves, rng, FINE_CHORDS if fine else len(moves)),
                               poses, tool)
        chord = f"{max(worst, 0.0):.3f}"
    rep = tp.trunnion_report
    stock = ""
    if "finish_stock_p95_mm" in rep:
        stock = f"{rep['finish_stock_p95_mm']:.2f}/{rep['finish_stock_max_mm']:.2f}"
    return [name, len({(float(s.b_deg), float(s.c_deg)) for s in moves}), len(moves), feeds,
            f"{seconds:.1f}", f"{depth:.4f}" if np.isfinite(depth) else "-", checked, chord,
            through, "yes" if home else "NO", "yes" if top <= clearance + TOL else f"NO {top:.2f}",
            "yes" if extra != "no" else "NO", stock, shown]


HEADERS = ["program", "poses", "moves", "feeds", "time s", "gouge mm", "tips", "chord mm",
           "rapids thru", "rot 0->0", "<= clear", "rows sum", "fin stk p95/max", "progress"]


def finish(vt, mesh, stock, orientations, clearance, **job):
    return vt.trunnion_indexed(mesh, FINISH_TOOL, orientations, stock=stock,
                               **finish_job(clearance, NX, **job))


def run_part(vt, name, mesh, stock):
    rng = np.random.default_rng(7)
    ex, ey, ez = mesh.extents
    print(f"\n{name}: {len(mesh.faces)} faces, {ex:.3f} x {ey:.3f} x {ez:.3f}, watertight "
          f"{mesh.is_watertight}; blank {stock['x']:.1f} x {stock['y']:.1f} x {stock['z']:.1f}",
          flush=True)
    t0 = time.perf_counter()
    try:
        vt.require_part_fits(mesh, stock, OFFSET)
        seated, pivot, _ = vt.seat_part(mesh, stock, vt.DEFAULT_FACE_TO_PIVOT, OFFSET)
        clearance = vt.whole_part_clearance(mesh, stock, vt.DEFAULT_FACE_TO_PIVOT, OFFSET,
                                            FIXTURE_RADIUS, None)
    except ValueError as e:
        print(f"  refused at setup ({time.perf_counter() - t0:.2f} s): {e}")
        refusals = [f"setup: {e}"]
        # the strategies must refuse the same job on their own
        for label, call in (("rough", lambda: vt.trunnion_adaptive(
                mesh, ROUGH_TOOL, stock=stock, stepdown=STEPDOWN, safe_z=20.0,
                carry_stock=True)),
                ("finish", lambda: vt.trunnion_indexed(mesh, FINISH_TOOL, stock=stock,
                                                       nx=NX, safe_z=20.0))):
            try:
                call()
                refusals.append(f"{label}: NOT refused")
            except ValueError as e2:
                refusals.append(f"{label}: {e2}")
        for r in refusals[1:]:
            print(f"  {r}")
        return {"part": name, "refused": refusals}
    poses = Poses(vt, seated, pivot)
    print(f"  clearance Z {clearance:.2f} mm, seated Z {seated.bounds[0][2]:.2f}.."
          f"{seated.bounds[1][2]:.2f}", flush=True)
    orientations = vt.default_orientations()
    rows = []

    SHOWN.clear()
    t = time.perf_counter()
    rough = vt.trunnion_adaptive(mesh, ROUGH_TOOL, orientations, stock=stock,
                                 **rough_job(clearance))
    rough_s = time.perf_counter() - t
    rough_sum = "yes" if counts_add_up(rough) else "no"
    rough_shown = len(SHOWN)
    rep = rough.trunnion_report
    print(f"  rough {rough_s:.1f} s, {len(rough.segments)} moves, dropped: depth "
          f"{rep['dropped_max_depth']}, part {rep['dropped_into_part']}, spindle "
          f"{rep['dropped_spindle']}, faceplate {rep['dropped_into_fixture']}", flush=True)

    SHOWN.clear()
    t = time.perf_counter()
    fin = finish(vt, mesh, stock, orientations, clearance, carried_stock=rough.carried_stock,
                 expected_allowance=STOCK_TO_LEAVE)
    fin_s = time.perf_counter() - t
    fin_sum = "yes" if counts_add_up(fin) else "no"
    fin_shown = len(SHOWN)
    frep = fin.trunnion_report
    print(f"  finish {fin_s:.1f} s, {len(fin.segments)} moves, deepest "
          f"{frep['deepest_into_part']}, never reached {frep['faces_never_reached']} of "
          f"{frep['faces_total']} faces", flush=True)

    into_stock = rapids_into_stock(vt, rough.segments, rough.carried_stock, pivot)
    print(f"  rough rapids through the stock its own model still holds: {into_stock[0]}, "
          f"deepest tip {into_stock[1]:.1f} mm under its surface (voxel "
          f"{float(rough.carried_stock.cell):.2f} mm)", flush=True)
    vt.whole_part_links(rough, clearance, rough.feed_plane_rapid_ids)
    vt.whole_part_links(fin, clearance)
    rows.append(program_row("rough", rough, rough_s, rough.segments, clearance, poses, ROUGH_TOOL,
                            rng, rough_shown, rough_sum))
    rows.append(program_row("finish", fin, fin_s, fin.segments, clearance, poses, FINISH_TOOL,
                            rng, fin_shown, fin_sum))

    SHOWN.clear()
    t = time.perf_counter()
    dirs = vt.whole_part_orientations(vt.DEFAULT_TILT_LIMIT_DEG)
    # trimesh's own ray query (no embree here) takes minutes per direction on a fine mesh:
    # a fine part is shown the first directions only, and the whole list is estimated
    shown = dirs if len(mesh.faces) <= FINE_FACES else dirs[:2]
    t = time.perf_counter()
    vis = np.asarray(vt.visible_face_owners(seated, shown))
    vis_s = time.perf_counter() - t
    if len(shown) < len(dirs):
        print(f"  visible_face_owners: {vis_s:.1f} s for the first {len(shown)} of {len(dirs)} "
              f"directions (all of them: some {vis_s * len(dirs) / len(shown):.0f} s)", flush=True)
    else:
        print(f"  visible_face_owners: {vis_s:.1f} s for {len(dirs)} directions", flush=True)
    t = time.perf_counter()
    whole = finish(vt, mesh, stock, dirs, clearance, whole_part=True)
    whole_s = time.perf_counter() - t
    whole_shown = len(SHOWN)
    wrep = whole.trunnion_report
    unseen = float(seated.area_faces[vis < 0].sum())
    print(f"  whole-part finish {whole_s:.1f} s, {len(dirs)} directions, {len(whole.segments)} moves, "
          f"no direction{'' if shown is dirs else ' shown'} sees {unseen:.0f} mm2; unassigned {wrep['unassigned_area_mm2']:.0f} mm2 "
          f"({wrep['held_underside_area_mm2']:.0f} held)", flush=True)
    wsum = "yes" if counts_add_up(whole) else "no"
    vt.whole_part_links(whole, clearance)
    rows.append(program_row("whole", whole, whole_s, whole.segments, clearance, poses,
                            FINISH_TOOL, rng, whole_shown, wsum))
    table(HEADERS, rows)
    print(f"  total {time.perf_counter() - t0:.1f} s", flush=True)
    return {"part": name, "rows": rows}


def main():
    vt, _ = load(description=__doc__.splitlines()[0])
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--only", default=",".join(PARTS))
    args, _ = ap.parse_known_args()
    t0 = time.perf_counter()
    for name in args.only.split(","):
        build, blank = PARTS[name]
        mesh = build()
        run_part(vt, name, mesh, blank(mesh))
    print(f"\nall parts in {time.perf_counter() - t0:.1f} s")


if __name__ == "__main__":
    main()
