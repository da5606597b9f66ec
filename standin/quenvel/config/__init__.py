"""Job configuration: cutting tools."""
