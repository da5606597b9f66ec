"""Per-mesh data built once and reused while the mesh stays as it is.

Entries are keyed by the mesh object and its content hash (trimesh tracks
changes to its vertex and face arrays), so a mesh moved or edited in place
gets fresh data, and a new mesh that happens to reuse a freed object id does
not inherit the old one's.
"""

import collections
import weakref

# entries kept per kind of data; older ones are dropped first
_LIMIT = 8
_store = collections.defaultdict(collections.OrderedDict)


def per_mesh(mesh, kind, key, build):
    """``build()`` for this mesh, its content and ``key``, reused while they hold."""
    entries = _store[kind]
    full = (id(mesh), hash(mesh), key)
    hit = entries.get(full)
    if hit is not None and hit[0]() is mesh:
        entries.move_to_end(full)
        return hit[1]
    value = build()
    entries[full] = (weakref.ref(mesh), value)
    while len(entries) > _LIMIT:
        entries.popitem(last=False)
    return value
