"""Runs every benchmark in this folder, one after the other."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    status = 0
    for name in sorted(os.listdir(HERE)):
        if name.startswith("bench_") and name.endswith(".py"):
            print(f"== {name}", flush=True)
            status |= subprocess.call([sys.executable, os.path.join(HERE, name), *sys.argv[1:]])
    sys.exit(status)
