"""Feed planes between cutting passes.

- ``Planes(clearance, feed_increment=1.0)``: the ladder of heights ``clearance - k *
  feed_increment`` (k = 0, 1, ...), mm, in the toolpath's frame.
- ``apply_feed_plane(toolpath, planes, footprint, proved_above_blank=False)`` -> ``Toolpath``
  (same tool and strategy) with ``feed_plane_inserted``, a frozen set of ``id`` of the rapids
  it inserted. ``footprint`` is a ``quenvel.toolpath.heights.HeightGrid`` of material heights
  already taken at their largest over the tool's footprint. Every run of rapids between two
  cutting moves whose path climbs above the lowest ladder plane lying above the footprint
  heights along that whole path is replaced by a climb to that plane at the last cutting
  move, a traverse along it, and an inserted rapid right above the next cutting move, which
  then feeds down from the plane; with ``proved_above_blank`` the inserted rapid is marked
  ``clearance_verified``. A path whose heights reach the clearance, and rapids before the
  first or after the last cutting move, are left as they are.
"""

import math

import numpy as np

from .types import MoveType, Segment, Toolpath


class Planes:
    def __init__(self, clearance, feed_increment=1.0):
        self.clearance = float(clearance)
        self.feed_increment = float(feed_increment)
        if not (math.isfinite(self.feed_increment) and self.feed_increment > 0):
            raise ValueError(f"feed plane increment must be above zero, got {feed_increment!r}")

    def lowest_above(self, height):
        """The lowest ladder plane strictly above ``height``, or None when none is below the clearance."""
        if not height < self.clearance:
            return None
        if not math.isfinite(height):
            height = -1e300
        k = math.floor((self.clearance - height) / self.feed_increment - 1e-9)
        return self.clearance - max(0, k) * self.feed_increment

    def __repr__(self):
        return f"Planes(clearance={self.clearance!r}, feed_increment={self.feed_increment!r})"


def apply_feed_plane(toolpath, planes, footprint, proved_above_blank=False):
    src = list(toolpath.segments)
    out = []
    inserted = set()
    i = 0
    while i < len(src):
        seg = src[i]
        if seg.move != MoveType.RAPID or not out or out[-1].move == MoveType.RAPID:
            out.append(seg)
            i += 1
            continue
        j = i
        while j < len(src) and src[j].move == MoveType.RAPID:
            j += 1
        chain = src[i:j]
        if j == len(src):
            out.extend(chain)
            break
        start, nxt = out[-1], src[j]
        pts = [(start.x, start.y)] + [(s.x, s.y) for s in chain] + [(nxt.x, nxt.y)]
        plane = planes.lowest_above(_highest_along(footprint, pts))
        if plane is None or max(float(s.z) for s in chain) <= plane or float(nxt.z) >= plane:
            out.extend(chain)
        else:
            first = chain[0]
            moved = (float(start.x), float(start.y)) != (float(nxt.x), float(nxt.y))
            if float(start.z) < plane and moved:
                out.append(Segment(float(start.x), float(start.y), plane, first.c_deg, MoveType.RAPID, b_deg=first.b_deg))
            hop = Segment(float(nxt.x), float(nxt.y), plane, first.c_deg, MoveType.RAPID, b_deg=first.b_deg,
                          clearance_verified=bool(proved_above_blank))
            out.append(hop)
            inserted.add(id(hop))
        i = j
    result = Toolpath(out, getattr(toolpath, "tool_id", None), getattr(toolpath, "strategy", "pose"))
    result.feed_plane_inserted = frozenset(inserted)
    return result


def _highest_along(footprint, pts):
    """The largest footprint height met along a polyline of XY points."""
    pts = np.asarray(pts, dtype=np.float64)
    step = float(footprint.pitch) / 2.0
    seg = pts[1:] - pts[:-1]
    n = np.maximum(1, np.ceil(np.hypot(seg[:, 0], seg[:, 1]) / step)).astype(np.intp)
    t = [np.linspace(0.0, 1.0, k + 1) for k in n]
    samples = np.vstack([p + np.outer(tt, d) for p, d, tt in zip(pts[:-1], seg, t)])
    h = footprint.at(samples[:, 0], samples[:, 1])
    return float(np.max(h, initial=-np.inf))
