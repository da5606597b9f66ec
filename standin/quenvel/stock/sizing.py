"""Sizing stock around a part."""

#: stock left above the part's top when the stock is sized automatically, mm
AUTO_TOP_ALLOWANCE = 1.0


def near_net_box(mesh, margin, top_margin):
    """A box stock around ``mesh``: ``margin`` on each side in X and Y and
    ``top_margin`` added in Z (the part sits on the stock's bottom)."""
    ex, ey, ez = (float(v) for v in mesh.extents)
    return {
        "kind": "box",
        "x": ex + 2.0 * float(margin),
        "y": ey + 2.0 * float(margin),
        "z": ez + float(top_margin),
    }
