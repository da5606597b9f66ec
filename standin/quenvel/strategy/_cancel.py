"""Cooperative cancellation of long toolpath calculations.

The host sets the flag (a Cancel button, Ctrl+C); strategies call
``check_cancel()`` between units of work. The flag stays set until the host
clears it, so every later check raises too.
"""

import threading


class ToolpathCancelled(Exception):
    """The user cancelled the toolpath calculation."""


_requested = threading.Event()


def check_cancel():
    if _requested.is_set():
        raise ToolpathCancelled("cancelled by the user")


def request_cancel():
    _requested.set()


def clear_cancel():
    _requested.clear()
