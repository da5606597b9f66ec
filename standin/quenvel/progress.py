"""Progress display on the terminal."""

import sys

_last_width = 0


def report_progress(label, index, count, detail=None):
    """Show ``[index+1/count] label: detail`` as one live line on stderr.

    Only when stderr is a terminal; otherwise nothing is written. The line is
    rewritten in place and ended with a newline after the last index.
    """
    global _last_width
    stream = sys.stderr
    isatty = getattr(stream, "isatty", None)
    if isatty is None or not isatty():
        return None

    try:
        shown = int(index) + 1
        last = int(index) == int(count) - 1
    except (TypeError, ValueError):
        shown, last = index, False

    text = f"[{shown}/{count}] {label}"
    if detail is not None:
        text += f": {detail}"
    pad = " " * max(0, _last_width - len(text))
    stream.write("\r" + text + pad)
    if last:
        stream.write("\n")
        _last_width = 0
    else:
        _last_width = len(text)
    stream.flush()
    return None
