"""Moves and toolpaths."""

import enum


class MoveType(enum.Enum):
    RAPID = "rapid"
    FEED = "feed"


class Segment:
    """One move: the target point of the tool tip and how to get there.

    ``c_deg`` and ``b_deg`` are the rotary axis angles in degrees, None for a
    plain 3-axis move. ``clearance_verified`` is set by whoever has checked
    the move against the part. Segments compare by identity.
    """

    __slots__ = ("x", "y", "z", "c_deg", "move", "b_deg", "clearance_verified")

    def __init__(self, x, y, z, c_deg=None, move=MoveType.FEED, *, b_deg=None, clearance_verified=False):
        self.x = x
        self.y = y
        self.z = z
        self.c_deg = c_deg
        self.move = move
        self.b_deg = b_deg
        self.clearance_verified = clearance_verified

    def __repr__(self):
        move = self.move.value if isinstance(self.move, MoveType) else self.move
        text = f"Segment({move} {self.x!r}, {self.y!r}, {self.z!r}"
        if self.b_deg is not None:
            text += f", b={self.b_deg!r}"
        if self.c_deg is not None:
            text += f", c={self.c_deg!r}"
        return text + ")"


class Toolpath:
    """A list of segments cut with one tool by one strategy.

    Deliberately an open object: later passes hang their results on it
    (reports, rapid ids, carried stock, required heights) as attributes.
    Like a list, a toolpath with no segments is falsy.
    """

    def __init__(self, segments, tool_id, strategy):
        self.segments = segments
        self.tool_id = tool_id
        self.strategy = strategy

    def __len__(self):
        return len(self.segments)

    def __repr__(self):
        return f"Toolpath({self.strategy!r}, tool {self.tool_id!r}, {len(self.segments)} segments)"
