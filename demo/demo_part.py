"""The demo part: a block with a pocket, a boss and a slot under an overhanging lip.

The part is a union of cells of a rectilinear grid, so its surface is built exactly (watertight,
no T-junctions) from the cells' boundary quads. Part coordinates, millimetres.
"""
import numpy as np
import trimesh

XS = [-30.0, -22.0, -12.0, 0.0, 8.0, 12.0, 22.0, 30.0]
YS = [-20.0, -7.0, 5.0, 7.0, 14.0, 20.0]
ZS = [0.0, 5.0, 13.0, 17.0, 25.0, 31.0]


def _solid(x, y, z):
    """Is the cell centred at (x, y, z) material?"""
    if z > 25.0:                                   # the boss stands on the top face
        return 12.0 < x < 22.0 and -7.0 < y < 5.0
    if -22.0 < x < 0.0 and -7.0 < y < 7.0 and z > 17.0:
        return False                               # the pocket, 8 mm deep
    if y > 14.0 and 5.0 < z < 13.0:
        return False                               # the slot under the lip on the +Y side
    return True


def demo_part():
    """The demo part as a watertight trimesh in part coordinates."""
    return cell_part(XS, YS, ZS, _solid)


def cell_part(xs, ys, zs, solid_at):
    """The union of the cells of the grid ``xs`` x ``ys`` x ``zs`` whose centre
    ``solid_at(x, y, z)`` calls material, as a watertight trimesh."""
    xs, ys, zs = (np.asarray(v, dtype=np.float64) for v in (xs, ys, zs))
    n = (len(xs) - 1, len(ys) - 1, len(zs) - 1)
    cx, cy, cz = ((v[:-1] + v[1:]) / 2.0 for v in (xs, ys, zs))
    solid = np.zeros(n, dtype=bool)
    for i in range(n[0]):
        for j in range(n[1]):
            for k in range(n[2]):
                solid[i, j, k] = solid_at(cx[i], cy[j], cz[k])

    def vid(i, j, k):
        return (i * len(ys) + j) * len(zs) + k

    def filled(i, j, k):
        return 0 <= i < n[0] and 0 <= j < n[1] and 0 <= k < n[2] and solid[i, j, k]

    quads = []
    for i, j, k in zip(*np.nonzero(solid)):
        # for each of the six neighbours that is empty, the shared face, wound outwards
        for axis in range(3):
            for side in (0, 1):
                step = [0, 0, 0]
                step[axis] = 1 if side else -1
                if filled(i + step[0], j + step[1], k + step[2]):
                    continue
                base = [i, j, k]
                base[axis] += side
                u, v = [a for a in range(3) if a != axis]
                corners = []
                for du, dv in ((0, 0), (1, 0), (1, 1), (0, 1)):
                    c = list(base)
                    c[u] += du
                    c[v] += dv
                    corners.append(vid(*c))
                # (u, v, axis) is a right-handed frame for axis 0 and 2, left-handed for 1
                outward = (side == 1) == (axis != 1)
                quads.append(corners if outward else corners[::-1])

    grid = np.stack(np.meshgrid(xs, ys, zs, indexing="ij"), axis=-1).reshape(-1, 3)
    quads = np.asarray(quads)
    faces = np.concatenate([quads[:, [0, 1, 2]], quads[:, [0, 2, 3]]])
    mesh = trimesh.Trimesh(vertices=grid, faces=faces, process=True)
    mesh.remove_unreferenced_vertices()
    return mesh


if __name__ == "__main__":
    m = demo_part()
    print(len(m.faces), "faces, watertight:", m.is_watertight, "volume:", m.volume, m.bounds)
