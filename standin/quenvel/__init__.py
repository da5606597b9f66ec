"""Stand-in for the quenvel CAM host.

Just enough of the host's services for the vardo_trunnion extension, its
tests and the demo to run against real meshes: tools, toolpath types, a
ray-cast drop cutter, the 3-axis raster finisher, trunnion poses, depth and
spindle clearance checks, progress and cancellation.
"""
