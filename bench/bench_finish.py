"""The whole demo finish, split into the module's own time and the host engines' time.

The host's engines are wrapped where the module reaches them (its own namespace), so every
call into them is timed; the rest of the wall time is the module, with the trimesh and NumPy
work it does itself (posing copies, the column ray query).
"""
import time

from _load import load

from demo_part import demo_part
from quenvel.config.tool import Tool
from quenvel.spindle import SpindleProfile

STOCK = {"kind": "box", "x": 66.0, "y": 46.0, "z": 34.0}


class Clock:
    def __init__(self):
        self.spent = {}

    def wrap(self, name, fn):
        def timed(*a, **kw):
            t0 = time.perf_counter()
            try:
                out = fn(*a, **kw)
            finally:
                self.spent[name] = self.spent.get(name, 0.0) + time.perf_counter() - t0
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


def main():
    vt, _ = load(description=__doc__.splitlines()[0])
    part = demo_part()
    tool = Tool("BALL6", 6.0, flute_length=12.0, kind="ball")
    spindle = SpindleProfile(modelled=True, shank_length=8.0)
    clock = Clock()

    def envelope(env):
        return Proxy(env, clock, "envelope", ["depth", "over"])

    vt._ta = Proxy(vt._ta, clock, "threeaxis", ["build_xy_heightmap", "finish_raster"])
    vt._depthmod = Proxy(vt._depthmod, clock, "depth", ["upper_envelope"],
                         {"upper_envelope": envelope})
    vt._spindle = Proxy(vt._spindle, clock, "spindle", ["clears"])
    vt.resolve_stepover = clock.wrap("stepover.resolve_stepover", vt.resolve_stepover)

    t0 = time.perf_counter()
    tp = vt.trunnion_indexed(part, tool, stock=STOCK, scallop_height=0.05, nx=120, safe_z=20.0,
                             fixture_radius=45.0, max_z_depth=40.0, max_depth_into_part=1.0,
                             spindle=spindle)
    wall = time.perf_counter() - t0
    host = sum(clock.spent.values())
    print(f"demo finish: {len(tp.segments)} moves over "
          f"{len(tp.trunnion_report['orientations'])} orientations, {wall:.2f} s wall")
    print(f"{'module (own code, its trimesh/NumPy work)':45s} {wall - host:8.3f} s")
    print(f"{'host engines, all':45s} {host:8.3f} s")
    for name, spent in sorted(clock.spent.items(), key=lambda kv: -kv[1]):
        print(f"  {name:43s} {spent:8.3f} s")


if __name__ == "__main__":
    main()
