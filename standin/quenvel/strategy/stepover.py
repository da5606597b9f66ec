"""Distance between neighbouring passes."""

import math


def resolve_stepover(tool, scallop_height, stepover_pct):
    """Stepover in mm.

    An explicit ``stepover_pct`` (percent of the tool diameter) wins.
    Otherwise a ball end steps over by the chord that leaves ``scallop_height``
    between passes on a flat floor (the height is capped at the tool radius),
    and a flat end by half its diameter.
    """
    tool.validate()
    if stepover_pct is not None:
        step = tool.diameter * float(stepover_pct) / 100.0
        if not (math.isfinite(step) and step > 0):
            raise ValueError(f"tool {tool.id}: stepover must be above zero, got {stepover_pct!r}% of the diameter")
        return float(step)

    if tool.kind == "flat":
        step = tool.diameter / 2.0
    else:
        h = float(scallop_height)
        if not h > 0:
            raise ValueError(f"tool {tool.id}: scallop height must be above zero, got {scallop_height!r}")
        r = tool.radius
        h = min(h, r)
        step = 2.0 * math.sqrt(h * (2.0 * r - h))

    if not (math.isfinite(step) and step > 0):
        raise ValueError(f"tool {tool.id}: stepover must be above zero, got {step!r}")
    return float(step)
