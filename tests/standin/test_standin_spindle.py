import numpy as np
import pytest
import trimesh

from quenvel.config.tool import Tool
from quenvel.spindle import DEFAULT_PROFILE, SpindleProfile, clears

TOOL = Tool("T1", 6.0, flute_length=20.0)  # radius 3; shank or body from 20 mm up


def post(x, z0, z1, side=0.2):
    """A thin square post standing at (x, 0) from z0 to z1."""
    box = trimesh.creation.box([side, side, z1 - z0])
    box.apply_translation([x + side / 2, 0, (z0 + z1) / 2])
    return box


NARROW_BODY = SpindleProfile(body_diameter=5.0)  # radius 2.5

CASES = [
    # mesh, profile, margin, clears
    ("far away", post(200, 0, 100), DEFAULT_PROFILE, 1.0, True),
    ("beside the body", post(14, 0, 60), DEFAULT_PROFILE, 1.0, False),
    ("beside a narrower body", post(14, 0, 60), SpindleProfile(body_diameter=20.0), 1.0, True),
    ("beside the flutes only", post(0.5, 0, 15), DEFAULT_PROFILE, 1.0, True),
    ("beside the shank", post(3.2, 0, 30), SpindleProfile(shank_length=20.0, body_diameter=5.0), 0.5, False),
    ("no shank, narrow body", post(3.2, 0, 30), NARROW_BODY, 0.5, True),
    # the body ends at 100 mm; its end is padded by the margin too
    ("just above the body end", post(0, 100.3, 101), DEFAULT_PROFILE, 0.5, False),
    ("above the body end", post(0, 100.3, 101), DEFAULT_PROFILE, 0.2, True),
]


@pytest.mark.parametrize("tilted", [False, True], ids=["upright", "tilted"])
@pytest.mark.parametrize("mesh, profile, margin, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_clears(mesh, profile, margin, expected, tilted):
    tip, axis = np.zeros(3), np.array([0.0, 0.0, 1.0])
    if tilted:
        # the same set-up turned to an arbitrary attitude and moved off the origin
        move = trimesh.transformations.rotation_matrix(1.1, [1, 2, 3])
        move[:3, 3] = [7, -4, 12]
        mesh = mesh.copy()
        mesh.apply_transform(move)
        tip, axis = move[:3, 3], move[:3, :3] @ axis
    result = clears(mesh, tip, axis, TOOL, profile, margin)
    assert type(result) is bool and result is expected


def sample_rule(mesh, tip, axis, tool, profile, margin):
    """The stack test written plainly over every sample of the part."""
    v, f = mesh.vertices, mesh.faces
    samples = np.vstack((v, v[f].mean(axis=1), v[mesh.edges_unique].mean(axis=1)))
    rel = samples - tip
    along = rel @ axis
    radial = np.linalg.norm(rel - np.outer(along, axis), axis=1)
    start, shank_end = tool.flute_length, tool.flute_length + profile.shank_length
    for lo, hi, radius in ((start, shank_end, tool.radius),
                           (shank_end, shank_end + profile.body_length, profile.body_diameter / 2)):
        if hi > lo and np.any((along >= lo - margin) & (along <= hi + margin) & (radial <= radius + margin)):
            return False
    return True


def test_never_clear_where_the_plain_sample_rule_collides():
    sphere = trimesh.creation.icosphere(3, radius=30.0)
    profile = SpindleProfile(modelled=True, shank_length=8.0)
    rng = np.random.default_rng(11)
    for axis in ([0.0, 0.0, 1.0], [0.0, np.sin(0.61), np.cos(0.61)], [0.3, -0.5, 0.8]):
        axis = np.array(axis) / np.linalg.norm(axis)
        tips = rng.normal(size=(300, 3))
        tips = tips / np.linalg.norm(tips, axis=1)[:, None] * rng.uniform(28.0, 45.0, (300, 1))
        got = [clears(sphere, t, axis, TOOL, profile, 0.5) for t in tips]
        want = [sample_rule(sphere, t, axis, TOOL, profile, 0.5) for t in tips]
        assert all(w for g, w in zip(got, want) if g) and 0 < sum(got) < len(got)


def test_a_mesh_moved_in_place_is_checked_where_it_now_stands():
    mesh = post(200, 0, 60)
    tip, axis = np.zeros(3), np.array([0.0, 0.0, 1.0])
    assert clears(mesh, tip, axis, TOOL, DEFAULT_PROFILE, 1.0)
    mesh.apply_translation([-186.0, 0.0, 0.0])  # now beside the body
    assert not clears(mesh, tip, axis, TOOL, DEFAULT_PROFILE, 1.0)


def test_a_large_triangle_cannot_hide_the_body_between_its_samples():
    # a 185 x 220 mm triangle at z=50 whose corners, centre and edge midpoints all lie
    # beyond the body (radius 20), while its corner region near (16, 0) is inside it
    tri = trimesh.Trimesh(vertices=[[15, -20, 50], [200, -20, 50], [15, 200, 50]], faces=[[0, 1, 2]])
    tip, axis = np.zeros(3), np.array([0.0, 0.0, 1.0])
    assert sample_rule(tri, tip, axis, TOOL, DEFAULT_PROFILE, 0.5)
    assert not clears(tri, tip, axis, TOOL, DEFAULT_PROFILE, 0.5)
    # moved 5.6 mm, its nearest point stands just beyond the body and the margin
    tri.apply_translation([5.6, 0.0, 0.0])
    assert clears(tri, tip, axis, TOOL, DEFAULT_PROFILE, 0.5)
