"""The main job: a bundled part seated in a blank and finished 3+2 through the stand-in host.

    python demo/run_demo.py --module build [--out out/demo_toolpath.txt]

Prints the seating, the default orientations with the faces each owns, then the finishing
report as an operator reads it, and writes the toolpath, one move per line (type x y z b c).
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
from program_checks import Poses, chord_error, held_faces, rapids_through_part, reached_faces  # noqa: E402
from quenvel import vardo  # noqa: E402
from quenvel.config.tool import Tool  # noqa: E402
from quenvel.spindle import SpindleProfile  # noqa: E402
from quenvel.strategy.stepover import resolve_stepover  # noqa: E402

STOCK = {"kind": "box", "x": 66.0, "y": 46.0, "z": 34.0}
FIXTURE_RADIUS = 45.0
SAFE_Z = 20.0


def load_module(folder):
    if not os.path.isabs(folder):
        folder = os.path.join(ROOT, folder)
    found = sorted(glob.glob(os.path.join(folder, "vardo_trunnion*.so")))
    if not found:
        sys.exit(f"no built vardo_trunnion in {folder}: run `make build` first")
    return vardo.load(found[0])


def table(headers, rows):
    widths = [max(len(str(h)), *(len(str(r[i])) for r in rows)) for i, h in enumerate(headers)]
    line = "  ".join(f"{h:>{w}}" for h, w in zip(headers, widths))
    print(line)
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(f"{str(c):>{w}}" for c, w in zip(r, widths)))


def write_toolpath(path, segments):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        f.write("# type x y z b c: x y z the tool tip in mm, in the posed frame of the move's own b and c\n"
                "# (the seated part turned about the pivot by c about Z, then b about X); b tilt and c\n"
                "# platter in degrees\n")
        for s in segments:
            f.write(f"{s.move.name} {s.x:.4f} {s.y:.4f} {s.z:.4f} {s.b_deg:.3f} {s.c_deg:.3f}\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--module", default="build", help="folder with the built module")
    ap.add_argument("--out", default=os.path.join(ROOT, "out", "demo_toolpath.txt"))
    ap.add_argument("--nx", type=int, default=120)
    args = ap.parse_args()

    vt = load_module(args.module)
    part = demo_part()
    lo, hi = part.bounds
    print(f"part: {len(part.faces)} faces, {hi[0]-lo[0]:.1f} x {hi[1]-lo[1]:.1f} x "
          f"{hi[2]-lo[2]:.1f} mm (block with a pocket, a boss and a slot under a lip)")
    print(f"blank: box {STOCK['x']:.0f} x {STOCK['y']:.0f} x {STOCK['z']:.0f} mm, "
          f"face to pivot {vt.DEFAULT_FACE_TO_PIVOT:.1f} mm, tilt limit "
          f"{vt.DEFAULT_TILT_LIMIT_DEG:.1f} deg")
    vt.require_part_fits(part, STOCK, (0.0, 0.0, 0.0))
    seated, pivot, box = vt.seat_part(part, STOCK)
    slo, shi = seated.bounds
    print(f"seated: X {slo[0]:.1f}..{shi[0]:.1f}  Y {slo[1]:.1f}..{shi[1]:.1f}  "
          f"Z {slo[2]:.1f}..{shi[2]:.1f}   pivot {tuple(float(c) for c in pivot)}   "
          f"stock box {box}")
    print()

    orientations = vt.default_orientations()
    owners = vt.assign_faces(seated, orientations)
    area = seated.area_faces
    print("face ownership (every face to the orientation that sees it most squarely):")
    table(["#", "tilt", "platter", "faces", "area mm2"],
          [(k, f"{o.tilt_deg:.1f}", f"{o.platter_deg:.1f}", int((owners == k).sum()),
            f"{area[owners == k].sum():.0f}") for k, o in enumerate(orientations)])
    print()

    tool = Tool("BALL6", 6.0, flute_length=12.0, kind="ball")
    spindle = SpindleProfile(modelled=True, shank_length=8.0, body_length=80.0,
                             body_diameter=40.0)
    print(f"finishing with {tool}, scallop 0.05 mm, safe Z {SAFE_Z} mm, spindle modelled "
          f"(shank {spindle.shank_length} mm, body D{spindle.body_diameter} x "
          f"{spindle.body_length} mm)")
    t0 = time.perf_counter()
    tp = vt.trunnion_indexed(part, tool, orientations, stock=STOCK, scallop_height=0.05,
                             nx=args.nx, safe_z=SAFE_Z, fixture_radius=FIXTURE_RADIUS,
                             max_z_depth=40.0, max_depth_into_part=1.0, spindle=spindle)
    elapsed = time.perf_counter() - t0
    rep = tp.trunnion_report
    print(f"done in {elapsed:.1f} s: {len(tp.segments)} moves")
    print()
    table(["tilt", "platter", "columns", "moves"],
          [(f"{r['orientation'][0]:.1f}", f"{r['orientation'][1]:.1f}", r["columns"],
            r["segments"]) for r in rep["orientations"]])
    print()
    deepest = rep["deepest_into_part"]
    # which faces the finish reached, found as the strategy finds them, to report areas
    step = resolve_stepover(tool, 0.05, None)
    seen = reached_faces(vt, seated, pivot, tool, orientations, args.nx, step)
    if int((~seen).sum()) != rep["faces_never_reached"]:
        print(f"warning: {int((~seen).sum())} faces found unreached here, "
              f"{rep['faces_never_reached']} in the report")
    held = held_faces(seated, float(box[2]))
    total = float(area.sum())
    missing = float(area[~seen].sum())
    on_plate = float(area[~seen & held].sum())
    off_plate = missing - on_plate
    print(f"unreached area      : {missing:.0f} of {total:.0f} mm2 ({100.0 * missing / total:.1f} %): "
          f"{on_plate:.0f} mm2 held on the faceplate, {off_plate:.0f} mm2 "
          f"({100.0 * off_plate / total:.1f} %) elsewhere")
    print(f"faces never reached : {rep['faces_never_reached']} of {rep['faces_total']} faces "
          f"({rep['faces_never_reached_pct']:.1f} % of the face count), "
          f"{int((~seen & held).sum())} of them on the faceplate")
    print(f"dropped             : below work zero {rep['dropped_max_depth']} "
          f"(limit {rep['max_z_depth']:.1f} mm), into the part {rep['dropped_into_part']} "
          f"(limit {rep['max_depth_into_part']:.1f} mm), spindle {rep['dropped_spindle']}, "
          f"faceplate {rep['dropped_into_fixture']}")
    print(f"deepest cut kept    : "
          f"{'not measured' if deepest is None else f'{deepest:.4f} mm into the part'}")
    print(f"spindle modelled    : {'yes' if rep['spindle_modelled'] else 'no'}")
    print(f"fixture intrusions  : {rep['fixture_intrusions']} moves reach into the "
          f"faceplate (radius {FIXTURE_RADIUS:.0f} mm)")

    poses = Poses(vt, seated, pivot)
    worst, feeds = chord_error(tp.segments, poses, tool)
    print(f"chord error         : the straight feeds between neighbouring tips ({feeds}) reach "
          f"at most {max(worst, 0.0):.4f} mm into the part")
    through = rapids_through_part(tp.segments, poses)
    print(f"rapids through part : {through} rapids pass through the posed part"
          + (f" (safe Z {SAFE_Z} mm is too low for some poses)" if through else ""))

    write_toolpath(args.out, tp.segments)
    print(f"toolpath written to {os.path.relpath(args.out, os.getcwd())}")
    feeds = sum(1 for s in tp.segments if s.move.name == "FEED")
    zs = np.array([s.z for s in tp.segments])
    print(f"  {feeds} cutting moves, {len(tp.segments) - feeds} rapids, "
          f"Z {zs.min():.2f}..{zs.max():.2f} mm")


if __name__ == "__main__":
    main()
