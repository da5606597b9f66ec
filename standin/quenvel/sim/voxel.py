"""Voxel stock model for material removal.

Placeholder: the roughing services come later.
"""
