"""The benchmark harness behind bench/run.py, one concern per module."""
