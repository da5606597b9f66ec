"""Call overhead of the module's functions: filters on 10 moves, by position and by keyword, and a
setup function with an empty blank.

Each line is the best of five timeit repeats, in microseconds per call, for the module built at
--module; run it once per build to compare two builds."""
import timeit

from _load import load


def measure(vt):
    from quenvel.toolpath.types import MoveType, Segment
    segs = [Segment(float(i), 0.0, -0.1 * i, 0.0, MoveType.FEED, b_deg=0.0) for i in range(10)]
    o = vt.Orientation(35.0, 90.0)
    pivot = (0.0, 0.0, -80.0)
    cases = {
        "_drop_below_z(10 moves, limit 0.5)": lambda: vt._drop_below_z(segs, 0.5, None),
        "_drop_below_z(10 moves, off)": lambda: vt._drop_below_z(segs, None, None),
        "_drop_into_fixture(10 moves, keywords)": lambda: vt._drop_into_fixture(
            segs, o, pivot, fixture_radius=45.0, fixture_z=-30.0, safe_z=20.0),
        "stock_height({})": lambda: vt.stock_height({}),
    }
    out = {}
    for name, fn in cases.items():
        n = 20000
        best = min(timeit.repeat(fn, number=n, repeat=5)) / n
        out[name] = best * 1e6
    return out


def main():
    vt, args = load(description=__doc__)
    for name, us in measure(vt).items():
        print(f"  {name:42s} {us:8.2f} us")


if __name__ == "__main__":
    main()
