"""Toolpath data: moves, toolpaths and the (later) heights and feed-plane services."""
