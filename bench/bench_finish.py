"""The whole demo finish, split into the module's own time, the drop cutter, the spindle check
and the other host engines.

The host's engines are wrapped where the module reaches them (its own namespace), so every
call into them is timed. The column-face lookup is split into trimesh's ray query (one batched
query per pose) and the module's own work around it. The rest of the wall time is the module,
with the trimesh and NumPy work it does itself (posing copies).
"""
import time

from _load import load

from demo_part import demo_part
from quenvel.config.tool import Tool
from quenvel.spindle import SpindleProfile

STOCK = {"kind": "box", "x": 66.0, "y": 46.0, "z": 34.0}
# how each timed host call is reported
GROUPS = {"threeaxis.build_xy_heightmap": "drop cutter", "spindle.clears": "spindle check"}
COLUMNS, RAY = "module._column_faces", "trimesh.ray.intersects_first"


class Clock:
    def __init__(self):
        self.spent = {}
        self.calls = {}

    def wrap(self, name, fn):
        def timed(*a, **kw):
            t0 = time.perf_counter()
            try:
                out = fn(*a, **kw)
            finally:
                self.spent[name] = self.spent.get(name, 0.0) + time.perf_counter() - t0
                self.calls[name] = self.calls.get(name, 0) + 1
            return out
        return timed


class Proxy:
    """Forwards attribute reads to a host module, timing the callables named."""

    def __init__(self, target, clock, prefix, names, wrap_result=None):
        self._target, self._clock, self._prefix = target, clock, prefix
        self._names, self._wrap_result = set(names), wrap_result or {}

    def __getattr__(self, name):
        value = getattr(self._target, name)
        if name not in self._names:
            return value
        timed = self._clock.wrap(f"{self._prefix}.{name}", value)
        post = self._wrap_result.get(name)
        return (lambda *a, **kw: post(timed(*a, **kw))) if post else timed


def timed_finish(vt, part, tool, title, **job):
    """Run trunnion_indexed on ``part`` with the host engines timed, and print the split."""
    clock = Clock()

    def envelope(env):
        return Proxy(env, clock, "envelope", ["depth", "over"])

    column_faces = vt._column_faces

    def timed_column_faces(rotated, *args):
        ray = rotated.ray
        ray.intersects_first = clock.wrap(RAY, ray.intersects_first)
        return column_faces(rotated, *args)

    saved = vt._ta, vt._depthmod, vt._spindle, vt.resolve_stepover
    vt._column_faces = clock.wrap(COLUMNS, timed_column_faces)
    vt._ta = Proxy(vt._ta, clock, "threeaxis", ["build_xy_heightmap", "finish_raster"])
    vt._depthmod = Proxy(vt._depthmod, clock, "depth", ["upper_envelope"],
                         {"upper_envelope": envelope})
    vt._spindle = Proxy(vt._spindle, clock, "spindle", ["clears"])
    vt.resolve_stepover = clock.wrap("stepover.resolve_stepover", vt.resolve_stepover)
    try:
        t0 = time.perf_counter()
        tp = vt.trunnion_indexed(part, tool, **job)
        wall = time.perf_counter() - t0
    finally:
        vt._ta, vt._depthmod, vt._spindle, vt.resolve_stepover = saved
        vt._column_faces = column_faces
    columns = clock.spent.pop(COLUMNS, 0.0)
    clock.calls.pop(COLUMNS, None)
    ray = clock.spent.pop(RAY, 0.0)
    ray_calls = clock.calls.pop(RAY, 0)
    host = sum(clock.spent.values())
    grouped = {}
    for name, spent in clock.spent.items():
        key = GROUPS.get(name, "other host engines")
        grouped[key] = grouped.get(key, 0.0) + spent
    print(f"{title}: {len(part.faces)} faces, {len(tp.segments)} moves over "
          f"{len(tp.trunnion_report['orientations'])} orientations, {wall:.2f} s wall")
    print(f"  {'module (own code, its trimesh/NumPy work)':43s} {wall - host - ray:8.3f} s")
    print(f"    {'of it: column faces, own work':41s} {columns - ray:8.3f} s")
    print(f"  {'trimesh ray query of the column faces':43s} {ray:8.3f} s  {ray_calls:7d} calls")
    for key in ("drop cutter", "spindle check", "other host engines"):
        print(f"  {key:43s} {grouped.get(key, 0.0):8.3f} s")
    for name, spent in sorted(clock.spent.items(), key=lambda kv: -kv[1]):
        n = clock.calls[name]
        print(f"    {name:41s} {spent:8.3f} s  {n:7d} calls  {spent / n * 1e6:10.1f} us/call")
    return tp, wall


def main():
    vt, _ = load(description=__doc__.splitlines()[0])
    tool = Tool("BALL6", 6.0, flute_length=12.0, kind="ball")
    spindle = SpindleProfile(modelled=True, shank_length=8.0)
    timed_finish(vt, demo_part(), tool, "demo finish", stock=STOCK, scallop_height=0.05, nx=120,
                 safe_z=20.0, fixture_radius=45.0, max_z_depth=40.0, max_depth_into_part=1.0,
                 spindle=spindle)


if __name__ == "__main__":
    main()
