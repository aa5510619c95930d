#!/usr/bin/env python3
# Times the two phases of one TOMEPK run from its screen: the seconds until
# "Compressing..." appears (the indexing phase, with the start) and until the
# run ends. Not a test: a measuring aid, run it several times side by side.
#
#   bench/phase_time.py PATH/TO/TOMEPK INPUT [SWITCH]
import os
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: phase_time.py TOMEPK INPUT [SWITCH]")
    start = time.monotonic()
    run = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, env=os.environ)
    screen = b""
    indexed = None
    while True:
        piece = run.stdout.read1(65536)
        if not piece:
            break
        screen += piece
        if indexed is None and b"Compressing" in screen:
            indexed = time.monotonic() - start
    run.wait()
    total = time.monotonic() - start
    print(f"indexing {indexed if indexed is not None else float('nan'):.3f} s, total {total:.3f} s, exit {run.returncode}")


if __name__ == "__main__":
    main()
