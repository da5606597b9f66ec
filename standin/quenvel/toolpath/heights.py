"""Safe and clearance heights for toolpaths.

Placeholder: the heights services come with the roughing work.
"""
