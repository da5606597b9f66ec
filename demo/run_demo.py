"""The main job: a bundled part seated in a blank, roughed and finished 3+2 through the stand-in
host, linked into one program a machine can run.

    python demo/run_demo.py --module build [--out out/demo_toolpath.txt]

1. Seats the part, gives every face to the default orientation that sees it most squarely and
   works out the whole-part clearance height, the safe height of every pose.
2. Roughs on the default orientations with a carried voxel stock model (residual rounds, feed
   plane), then finishes with that model, measuring the finish stock the rough left.
3. Links each with retract / index / traverse moves at the clearance and writes both to the
   program with a tool change between them, the rotary angles on every move, and checks the
   program: no rapid may pass through the posed part.
4. A second run shows whole-part work: directions within the tilt limit, visibility owners and a
   whole-part finish with its coverage figures, linked the same way.
"""
import argparse
import glob
import os
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "standin"))
sys.path.insert(0, os.path.join(ROOT, "demo"))

from demo_part import demo_part  # noqa: E402
from program_checks import (Poses, chord_error, held_faces, rapids_through_part,  # noqa: E402
                            rapids_touching_part, reached_faces)
from quenvel import vardo  # noqa: E402
from quenvel.config.tool import Tool  # noqa: E402
from quenvel.spindle import SpindleProfile  # noqa: E402
from quenvel.strategy.stepover import resolve_stepover  # noqa: E402

STOCK = {"kind": "box", "x": 66.0, "y": 46.0, "z": 34.0}
OFFSET = (0.0, 0.0, 0.0)
FIXTURE_RADIUS = 45.0
STEPDOWN = 1.5
STOCK_TO_LEAVE = 0.5
SCALLOP = 0.05
MAX_Z_DEPTH = 40.0
MAX_INTO_PART = 1.0
ROUGH_TOOL = Tool("FLAT8", 8.0, flute_length=30.0, kind="flat")
FINISH_TOOL = Tool("BALL6", 6.0, flute_length=12.0, kind="ball")
SPINDLE = SpindleProfile(modelled=True, shank_length=8.0, body_length=80.0, body_diameter=40.0)


def rough_job(clearance):
    """The main job's roughing settings, by keyword (the blank and the poses aside)."""
    return dict(part_offset=OFFSET, stepdown=STEPDOWN, stock_to_leave=STOCK_TO_LEAVE,
                safe_z=clearance, fixture_radius=FIXTURE_RADIUS, carry_stock=True,
                feed_plane=True, max_z_depth=MAX_Z_DEPTH, spindle=SPINDLE)


def finish_job(clearance, nx, **more):
    """The main job's finishing settings, by keyword, with any more of them."""
    return dict(part_offset=OFFSET, scallop_height=SCALLOP, nx=nx, safe_z=clearance,
                fixture_radius=FIXTURE_RADIUS, max_z_depth=MAX_Z_DEPTH,
                max_depth_into_part=MAX_INTO_PART, spindle=SPINDLE, **more)


def load_module(folder):
    if not os.path.isabs(folder):
        folder = os.path.join(ROOT, folder)
    found = sorted(glob.glob(os.path.join(folder, "vardo_trunnion*.so")))
    if not found:
        sys.exit(f"no built vardo_trunnion in {folder}: run `make build` first")
    return vardo.load(found[0])


def table(headers, rows):
    if not rows:
        print("  (none)")
        return
    widths = [max(len(str(h)), *(len(str(r[i])) for r in rows)) for i, h in enumerate(headers)]
    print("  " + "  ".join(f"{h:>{w}}" for h, w in zip(headers, widths)))
    print("  " + "  ".join("-" * w for w in widths))
    for r in rows:
        print("  " + "  ".join(f"{str(c):>{w}}" for c, w in zip(r, widths)))


def heading(text):
    print()
    print(text)
    print("=" * len(text))


def pose(o):
    return f"{o[0]:.1f}", f"{o[1]:.1f}"


def write_program(path, operations):
    """operations: (tool, segments) in order; a tool change line before each."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        f.write("# type x y z b c: x y z the tool tip in mm, in the posed frame of the move's own b and c\n"
                "# (the seated part turned about the pivot by c about Z, then b about X); b tilt and c\n"
                "# platter in degrees. TOOL lines change the tool before the moves that follow.\n")
        for tool, segments in operations:
            f.write(f"TOOL {tool.id} {tool.kind} D{tool.diameter}\n")
            for s in segments:
                f.write(f"{s.move.name} {s.x:.4f} {s.y:.4f} {s.z:.4f} {s.b_deg:.3f} {s.c_deg:.3f}\n")


def link(vt, name, tp, tool, clearance, poses, exempt=None):
    """Link the poses of a strategy's toolpath and check the program; returns its segments and
    the number of rapids that enter the posed part (the tip's line, or the tool's body)."""
    before = list(tp.segments)
    rapid_z = {id(s): float(s.z) for s in before if s.move.name == "RAPID"}
    vt.whole_part_links(tp, clearance, exempt)
    after = tp.segments
    raised = sum(1 for s in before if id(s) in rapid_z and float(s.z) > rapid_z[id(s)])
    n_poses = len({(float(s.b_deg), float(s.c_deg)) for s in before})
    through = rapids_through_part(after, poses)
    touching = rapids_touching_part(after, poses, tool)
    print(f"{name:8s}: {n_poses} poses, {len(before)} moves + {len(after) - len(before)} link "
          f"moves, {raised} rapids raised to the clearance, {through} rapids pass through the "
          f"posed part, {touching} would drive the tool into it")
    return after, through + touching


def seat_and_own(vt, part):
    lo, hi = part.bounds
    print(f"part   : {len(part.faces)} faces, {hi[0]-lo[0]:.1f} x {hi[1]-lo[1]:.1f} x "
          f"{hi[2]-lo[2]:.1f} mm (block with a pocket, a boss and a slot under a lip)")
    print(f"blank  : box {STOCK['x']:.0f} x {STOCK['y']:.0f} x {STOCK['z']:.0f} mm, face to pivot "
          f"{vt.DEFAULT_FACE_TO_PIVOT:.1f} mm, tilt limit {vt.DEFAULT_TILT_LIMIT_DEG:.1f} deg, "
          f"faceplate radius {FIXTURE_RADIUS:.0f} mm")
    vt.require_part_fits(part, STOCK, OFFSET)
    seated, pivot, box = vt.seat_part(part, STOCK, vt.DEFAULT_FACE_TO_PIVOT, OFFSET)
    slo, shi = seated.bounds
    print(f"seated : X {slo[0]:.1f}..{shi[0]:.1f}  Y {slo[1]:.1f}..{shi[1]:.1f}  "
          f"Z {slo[2]:.1f}..{shi[2]:.1f}   pivot {tuple(float(c) for c in pivot)}   "
          f"stock box {box}")
    clearance = vt.whole_part_clearance(part, STOCK, vt.DEFAULT_FACE_TO_PIVOT, OFFSET,
                                        FIXTURE_RADIUS, None)
    print(f"clearance: Z {clearance:.2f} mm clears the blank, the part and the faceplate in "
          f"every pose; every pose's safe height")
    return seated, pivot, box, clearance


def rough(vt, part, orientations, clearance):
    tool = ROUGH_TOOL
    heading(f"Rough: {tool}, depth of cut {STEPDOWN} mm, {STOCK_TO_LEAVE} mm left, carried stock")
    t0 = time.perf_counter()
    tp = vt.trunnion_adaptive(part, tool, orientations, stock=STOCK, **rough_job(clearance))
    rep = tp.trunnion_report
    print(f"done in {time.perf_counter() - t0:.1f} s: {len(tp.segments)} moves")
    table(["pass", "tilt", "platter", "moves", "faceplate drops"],
          [("round %d" % r["residual_round"] if "residual_round" in r else "main",
            *pose(r["orientation"]), r["segments"], r["dropped_into_fixture"])
           for r in rep["orientations"]])
    regions = [r for r in rep["residual_islands"] if "orientation" in r]
    print(f"residual   : {len(regions)} rows, {rep['residual_area_mm2']:.1f} mm2 that the clearing "
          f"reported left behind (narrower than the tool, or islands), per pose:")
    per_pose = {}
    for r in regions:
        rows, area_sum, levels = per_pose.setdefault(tuple(r["orientation"]), [0, 0.0, set()])
        per_pose[tuple(r["orientation"])] = [rows + 1, area_sum + r.get("area_mm2", 0.0),
                                             levels | ({r["level"]} if "level" in r else set())]
    table(["tilt", "platter", "rows", "area mm2", "levels"],
          [(*pose(o), n, f"{a:.1f}", len(lv)) for o, (n, a, lv) in per_pose.items()])
    summary = [r for r in rep["residual_islands"] if "unreachable_cells" in r]
    if summary:
        print(f"unreachable after the rounds: {summary[0]['unreachable_cells']} voxels, "
              f"{summary[0]['unreachable_mm3']:.1f} mm3")
    print(f"feed plane : {'on' if rep['feed_plane'] else 'off'}, step "
          f"{rep['feed_plane_increment']:.1f} mm, net {rep['feed_plane_lowered']:+d} moves, "
          f"{len(tp.feed_plane_rapid_ids)} approach rapids, {rep['feed_plane_unsafe_tilt']} "
          f"poses denied for their tilt")
    print(f"stock model: voxel {rep['carrier_cell']:.3f} mm, carried {rep['stock_carried']}")
    print(f"dropped    : below work zero {rep['dropped_max_depth']}, into the part "
          f"{rep['dropped_into_part']}, spindle {rep['dropped_spindle']}, faceplate "
          f"{rep['dropped_into_fixture']}; fixture intrusions {rep['fixture_intrusions']}")
    return tool, tp


def finish(vt, part, orientations, clearance, carried, nx, whole_part=False):
    tool = FINISH_TOOL
    what = "whole-part" if whole_part else "owned faces"
    heading(f"Finish ({what}): {tool}, scallop {SCALLOP} mm")
    t0 = time.perf_counter()
    tp = vt.trunnion_indexed(part, tool, orientations, stock=STOCK,
                             **finish_job(clearance, nx, carried_stock=carried,
                                          expected_allowance=STOCK_TO_LEAVE,
                                          whole_part=whole_part))
    rep = tp.trunnion_report
    print(f"done in {time.perf_counter() - t0:.1f} s: {len(tp.segments)} moves")
    if not whole_part:
        table(["tilt", "platter", "columns", "moves"],
              [(*pose(r["orientation"]), r["columns"], r["segments"]) for r in rep["orientations"]])
    print(f"dropped    : below work zero {rep['dropped_max_depth']}, into the part "
          f"{rep['dropped_into_part']}, spindle {rep['dropped_spindle']}, faceplate "
          f"{rep['dropped_into_fixture']}; fixture intrusions {rep['fixture_intrusions']}")
    deepest = rep["deepest_into_part"]
    print(f"deepest cut: {'not measured' if deepest is None else f'{deepest:.4f} mm into the part'}")
    if "finish_stock_mean_mm" in rep:
        print(f"finish stock against the rough's {STOCK_TO_LEAVE} mm: mean "
              f"{rep['finish_stock_mean_mm']:.3f}, p95 {rep['finish_stock_p95_mm']:.3f}, max "
              f"{rep['finish_stock_max_mm']:.3f} mm; {rep['finish_stock_over_pct']:.1f} % of "
              f"{rep['finish_stock_checked_samples']} samples over "
              f"{rep['finish_stock_expected_mm'] + rep['finish_stock_grid_mm']:.2f} mm "
              f"(grid {rep['finish_stock_grid_mm']:.3f} mm)")
        print(f"  the check walks the stock model one voxel edge at a time up the tool axis, so it "
              f"reads up to one edge ({rep['finish_stock_grid_mm']:.3f} mm) below the material "
              f"that stands there")
        worst = rep["finish_stock_worst_samples"]
        if worst:
            print("  worst samples:")
            table(list(worst[0].keys()),
                  [[f"{v:.3f}" if isinstance(v, float) else v for v in w.values()] for w in worst])
    if whole_part:
        area = rep["unassigned_area_mm2"]
        print(f"coverage   : {len(rep['faces_unassigned'])} faces unreached, {area:.0f} mm2: "
              f"{rep['held_underside_area_mm2']:.0f} held on the faceplate, "
              f"{rep['outside_approach_family_area_mm2']:.0f} facing no direction, "
              f"{rep['unsampled_or_occluded_area_mm2']:.0f} unsampled or hidden "
              f"({rep['coverage_basis']})")
    return tool, tp


def unreached_area(vt, rep, seated, pivot, tool, orientations, nx, box):
    area = seated.area_faces
    step = resolve_stepover(tool, SCALLOP, None)
    seen = reached_faces(vt, seated, pivot, tool, orientations, nx, step)
    held = held_faces(seated, float(box[2]))
    total = float(area.sum())
    missing = float(area[~seen].sum())
    on_plate = float(area[~seen & held].sum())
    off_plate = missing - on_plate
    print(f"unreached  : {missing:.0f} of {total:.0f} mm2 ({100.0 * missing / total:.1f} %): "
          f"{on_plate:.0f} mm2 held on the faceplate, {off_plate:.0f} mm2 "
          f"({100.0 * off_plate / total:.1f} %) elsewhere; {rep['faces_never_reached']} of "
          f"{rep['faces_total']} faces")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--module", default="build", help="folder with the built module")
    ap.add_argument("--out", default=os.path.join(ROOT, "out", "demo_toolpath.txt"))
    ap.add_argument("--nx", type=int, default=120)
    args = ap.parse_args()

    vt = load_module(args.module)
    part = demo_part()
    seated, pivot, box, clearance = seat_and_own(vt, part)
    poses = Poses(vt, seated, pivot)

    orientations = vt.default_orientations()
    owners = vt.assign_faces(seated, orientations)
    area = seated.area_faces
    heading("Face ownership: every face to the orientation that sees it most squarely")
    table(["#", "tilt", "platter", "faces", "area mm2"],
          [(k, f"{o.tilt_deg:.1f}", f"{o.platter_deg:.1f}", int((owners == k).sum()),
            f"{area[owners == k].sum():.0f}") for k, o in enumerate(orientations)])

    rough_tool, rough_tp = rough(vt, part, orientations, clearance)
    finish_tool, finish_tp = finish(vt, part, orientations, clearance,
                                    rough_tp.carried_stock, args.nx)
    unreached_area(vt, finish_tp.trunnion_report, seated, pivot, finish_tool, orientations,
                   args.nx, box)
    worst, feeds = chord_error(finish_tp.segments, poses, finish_tool)
    print(f"chord error: the straight feeds between neighbouring tips ({feeds}) reach at most "
          f"{max(worst, 0.0):.4f} mm into the part")

    heading(f"Program: linked at the clearance Z {clearance:.2f} mm")
    rough_moves, rough_through = link(vt, "rough", rough_tp, rough_tool, clearance, poses,
                                      rough_tp.feed_plane_rapid_ids)
    finish_moves, finish_through = link(vt, "finish", finish_tp, finish_tool, clearance, poses)
    if rough_through or finish_through:
        sys.exit("a rapid enters the part: the program is not safe to run, and is not written")
    write_program(args.out, [(rough_tool, rough_moves), (finish_tool, finish_moves)])
    moves = rough_moves + finish_moves
    feeds = sum(1 for s in moves if s.move.name == "FEED")
    zs = np.array([s.z for s in moves])
    print(f"written to {os.path.relpath(args.out, os.getcwd())}: {len(moves)} moves, {feeds} "
          f"cutting, Z {zs.min():.2f}..{zs.max():.2f} mm, rotaries "
          f"{'home' if (moves[-1].b_deg, moves[-1].c_deg) == (0.0, 0.0) else 'NOT home'} at the end")

    heading("Whole-part work: directions, visibility owners, a whole-part finish")
    dirs = vt.whole_part_orientations(vt.DEFAULT_TILT_LIMIT_DEG)
    print(f"{len(dirs)} directions within the {vt.DEFAULT_TILT_LIMIT_DEG:.1f} deg tilt limit")
    vis = np.asarray(vt.visible_face_owners(seated, dirs))
    rows = [(k, f"{o.tilt_deg:.1f}", f"{o.platter_deg:.1f}", int((vis == k).sum()),
             f"{area[vis == k].sum():.0f}") for k, o in enumerate(dirs) if (vis == k).any()]
    table(["#", "tilt", "platter", "faces", "area mm2"], rows)
    print(f"no direction sees {int((vis < 0).sum())} faces, {area[vis < 0].sum():.0f} mm2 "
          f"(of them {int(((vis < 0) & held_faces(seated, float(box[2]))).sum())} on the faceplate)")
    wp_tool, wp_tp = finish(vt, part, dirs, clearance, None, args.nx, whole_part=True)
    wp_moves, wp_through = link(vt, "whole", wp_tp, wp_tool, clearance, poses)
    if wp_through:
        sys.exit("a rapid enters the part: the whole-part program is not safe to run, and is "
                 "not written")
    write_program(os.path.splitext(args.out)[0] + "_whole_part.txt", [(wp_tool, wp_moves)])


if __name__ == "__main__":
    main()
