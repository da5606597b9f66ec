"""Adaptive (constant engagement) roughing.

Placeholder: the roughing services come later.
"""
