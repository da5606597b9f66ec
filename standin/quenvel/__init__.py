"""Stand-in for the quenvel CAM host.

Just enough of the host's services for the vardo_trunnion extension, its
tests and the demo to run against real meshes: tools, toolpath types, an
exact drop cutter for flat and ball tools, the 3-axis raster finisher,
trunnion poses, depth and spindle clearance checks, progress and
cancellation.
"""
