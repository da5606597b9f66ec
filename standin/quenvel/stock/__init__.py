"""Stock sizing and (later) carried stock."""
