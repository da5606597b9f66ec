"""A finely meshed part of about 100 000 faces finished on the default orientations.

The part is a 160 x 120 x 40 mm block with two pockets, a slot and a boss, its faces split
until no edge is longer than 1.9 mm. Prints the same split as bench_finish.
"""
import time

import trimesh

from _load import load

from bench_finish import timed_finish
from demo_part import cell_part
from quenvel.config.tool import Tool
from quenvel.spindle import SpindleProfile

XS = [-80.0, -60.0, -20.0, 10.0, 30.0, 50.0, 80.0]
YS = [-60.0, -40.0, -10.0, 10.0, 40.0, 60.0]
ZS = [0.0, 10.0, 25.0, 40.0, 52.0]
EDGE = 1.9


def solid(x, y, z):
    if z > 40.0:                                   # the boss
        return 30.0 < x < 50.0 and -10.0 < y < 10.0
    if -60.0 < x < -20.0 and -40.0 < y < 40.0 and z > 10.0:
        return False                               # the deep pocket
    if 10.0 < x < 50.0 and 10.0 < y < 40.0 and z > 25.0:
        return False                               # the shallow pocket
    if -40.0 < y < -10.0 and 50.0 < x and z > 25.0:
        return False                               # a slot open to the +X side
    return True


def large_part():
    block = cell_part(XS, YS, ZS, solid)
    vertices, faces = trimesh.remesh.subdivide_to_size(block.vertices, block.faces, max_edge=EDGE)
    return trimesh.Trimesh(vertices=vertices, faces=faces, process=True)


def main():
    vt, _ = load(description=__doc__.splitlines()[0])
    t0 = time.perf_counter()
    part = large_part()
    print(f"part built in {time.perf_counter() - t0:.1f} s: {len(part.faces)} faces, "
          f"watertight {part.is_watertight}")
    tool = Tool("BALL6", 6.0, flute_length=25.0, kind="ball")
    spindle = SpindleProfile(modelled=True, shank_length=10.0)
    ex, ey, ez = part.extents
    stock = {"kind": "box", "x": ex + 6.0, "y": ey + 6.0, "z": ez + 3.0}
    timed_finish(vt, part, tool, "large part finish", stock=stock, scallop_height=0.05, nx=200,
                 safe_z=60.0, fixture_radius=100.0, max_z_depth=60.0, max_depth_into_part=1.0,
                 spindle=spindle)


if __name__ == "__main__":
    main()
