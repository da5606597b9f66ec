"""Feed planes between cutting passes.

Placeholder: the feed-plane services come with the roughing work.
"""
