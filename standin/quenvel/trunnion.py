"""Trunnion (tilting cradle with a rotary platter) geometry and poses.

The platter turns the part about its own Z axis, then the cradle tilts it
about X. Angles are in degrees, lengths in millimetres.
"""

import dataclasses

import numpy as np


@dataclasses.dataclass
class TrunnionGeometry:
    #: largest absolute tilt of the cradle, degrees
    tilt_limit_deg: float = 110.0
    #: distance from the fixture face down the platter axis to the tilt pivot, mm
    face_to_pivot: float = 50.0
    #: radius of the platter faceplate, mm
    faceplate_radius: float = 80.0


def _rotation(tilt_deg, platter_deg):
    """R = Rx(tilt) @ Rz(platter) as a 3x3 float64 array."""
    t = np.radians(float(tilt_deg))
    p = np.radians(float(platter_deg))
    ct, st = np.cos(t), np.sin(t)
    cp, sp = np.cos(p), np.sin(p)
    return np.array(
        [
            [cp, -sp, 0.0],
            [ct * sp, ct * cp, -st],
            [st * sp, st * cp, ct],
        ],
        dtype=np.float64,
    )


def pose_matrix(tilt_deg, platter_deg, pivot):
    """4x4 transform taking a point p to R (p - pivot) + pivot."""
    pivot = np.asarray(pivot, dtype=np.float64).reshape(3)
    rot = _rotation(tilt_deg, platter_deg)
    matrix = np.eye(4, dtype=np.float64)
    matrix[:3, :3] = rot
    matrix[:3, 3] = pivot - rot @ pivot
    return matrix


def tool_axis_in_part_frame(tilt_deg, platter_deg):
    """The machine +Z axis (the spindle) written in part coordinates."""
    axis = _rotation(tilt_deg, platter_deg).T @ np.array([0.0, 0.0, 1.0])
    return axis / np.linalg.norm(axis)
