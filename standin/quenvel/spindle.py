"""Clearance of the tool shank and spindle body against the part.

The stack rises from the tool tip along the tool axis: the flutes (which
cut, so they are not checked), then an optional plain shank at the tool
diameter, then the spindle nose/collet body.
"""

import dataclasses

import numpy as np


@dataclasses.dataclass
class SpindleProfile:
    #: True when the numbers come from the machine set-up rather than the defaults
    modelled: bool = False
    #: plain shank above the flutes at the tool diameter, mm
    shank_length: float = 0.0
    #: length of the spindle nose/collet body above the shank, mm
    body_length: float = 80.0
    #: diameter of that body, mm
    body_diameter: float = 40.0


#: an 80 mm body starting at the top of the flutes, no shank
DEFAULT_PROFILE = SpindleProfile()


def clears(mesh, tip, axis, tool, profile, margin):
    """True when the shank and body stand clear of ``mesh`` by more than ``margin``.

    ``tip`` is the tool tip, ``axis`` the unit vector from the tip up the
    spindle. The part is sampled at its vertices, triangle centres and edge
    midpoints, so a large triangle can hide a touch between samples.
    """
    tip = np.asarray(tip, dtype=np.float64).reshape(3)
    axis = np.asarray(axis, dtype=np.float64).reshape(3)
    axis = axis / np.linalg.norm(axis)
    margin = float(margin)

    rel = _samples(mesh) - tip
    along = rel @ axis
    radial = np.linalg.norm(rel - np.outer(along, axis), axis=1)

    start = float(tool.flute_length)
    shank_end = start + float(profile.shank_length)
    parts = (
        (start, shank_end, float(tool.radius)),
        (shank_end, shank_end + float(profile.body_length), float(profile.body_diameter) / 2.0),
    )
    for lo, hi, radius in parts:
        if hi <= lo:
            continue
        inside = (along >= lo - margin) & (along <= hi + margin)
        if np.any(radial[inside] <= radius + margin):
            return False
    return True


def _samples(mesh):
    vertices = np.asarray(mesh.vertices, dtype=np.float64)
    faces = np.asarray(mesh.faces)
    if len(faces) == 0:
        return vertices.reshape(-1, 3)
    centres = vertices[faces].mean(axis=1)
    edges = np.asarray(mesh.edges_unique)
    midpoints = vertices[edges].mean(axis=1)
    return np.vstack((vertices, centres, midpoints))
