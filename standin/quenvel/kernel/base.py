"""Drop cutter interface."""


class DropCutter:
    """Places a tool on a mesh from above over a grid of (x, y) columns."""

    def drop_grid(self, mesh, tool, xs, ys):
        """Tool tip heights as a float64 array of shape (len(ys), len(xs)),
        NaN where the tool meets no surface."""
        raise NotImplementedError
