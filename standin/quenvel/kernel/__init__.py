"""Geometry kernels: drop cutters that place a tool tip on a mesh."""
