"""Cutting tools."""

import math
import numbers

KINDS = ("ball", "flat")


class Tool:
    """A cutter: ``diameter`` and ``flute_length`` in mm, ``kind`` "ball" or "flat"."""

    def __init__(self, id, diameter, flute_length=20.0, kind="ball"):
        self.id = id
        self.diameter = diameter
        self.flute_length = flute_length
        self.kind = kind

    @property
    def radius(self):
        return self.diameter / 2

    def validate(self):
        """Raise ValueError when this tool cannot cut."""
        if not _positive_number(self.diameter):
            raise ValueError("tool %s: diameter must be above zero, got %r" % (self.id, self.diameter))
        if not _positive_number(self.flute_length):
            raise ValueError("tool %s: flute length must be above zero, got %r" % (self.id, self.flute_length))
        if self.kind not in KINDS:
            raise ValueError("tool %s: kind must be 'ball' or 'flat', got %r" % (self.id, self.kind))

    def __repr__(self):
        return f"Tool({self.id!r}, {self.kind} D{self.diameter!r}, flutes {self.flute_length!r})"


def _positive_number(value):
    # a finite real above zero; bools are not lengths
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        return False
    return math.isfinite(value) and value > 0
