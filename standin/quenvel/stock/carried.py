"""Stock carried over from one operation to the next.

Placeholder: the carried stock services come with the roughing work.
"""
