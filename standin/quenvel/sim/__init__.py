"""Material removal simulation (comes with the roughing work)."""
