"""The disc reductions of the height grids against the plain offset-by-offset loop."""
import numpy as np
import pytest

from quenvel.toolpath.heights import disc_any, disc_max, disc_min, disc_offsets


def reference(z, pitch, radius, fill, reduce):
    di, dj, _ = disc_offsets(radius, pitch)
    ny, nx = z.shape
    out = np.full(z.shape, fill, dtype=z.dtype)
    for a, b in zip(di, dj):
        if abs(a) >= nx or abs(b) >= ny:
            continue  # the whole window lies off the grid
        shifted = np.full(z.shape, fill, dtype=z.dtype)
        ys, xs = slice(max(0, -b), min(ny, ny - b)), slice(max(0, -a), min(nx, nx - a))
        shifted[ys, xs] = z[max(0, b) : min(ny, ny + b), max(0, a) : min(nx, nx + a)]
        out = reduce(out, shifted)
    return out


@pytest.mark.parametrize("radius", [0.0, 0.3, 0.5, 1.0, 2.26, 4.5, 7.0])
@pytest.mark.parametrize("shape", [(1, 1), (3, 40), (37, 29)])
def test_disc_reductions_match_the_offset_loop(radius, shape):
    rng = np.random.default_rng(len(shape) + int(radius * 10))
    z = rng.normal(size=shape)
    z[rng.random(shape) < 0.2] = -np.inf
    mask = rng.random(shape) < 0.05
    pitch = 0.5
    assert np.array_equal(disc_max(z, pitch, radius), reference(z, pitch, radius, -np.inf, np.maximum))
    assert np.array_equal(disc_min(z, pitch, radius), reference(z, pitch, radius, np.inf, np.minimum))
    assert np.array_equal(disc_any(mask, pitch, radius), reference(mask, pitch, radius, False, np.logical_or))
