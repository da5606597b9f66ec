"""Machining strategies: stepover, the 3-axis raster finisher, cancellation."""
