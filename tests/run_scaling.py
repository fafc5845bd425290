#!/usr/bin/env python3
"""Runs each program of tests/scaling for n and ten times n items (its first
argument) and checks that its memory grows in proportion: a program whose
work is linear in n peaks at about ten times its growth, a quadratic one at
a hundred times. Linux programs only (the peak of a process under wine is
wine's).

    python3 tests/run_scaling.py --mivo build/mivo
"""
import argparse
import os
import sys
import tempfile

import support

HERE = os.path.dirname(os.path.abspath(__file__))
N = 20000
# Ten times the items may cost at most this many times the growth of n
# items over an empty run (linear is 10; quadratic is about 100).
ALLOWED_RATIO = 20
# Growth below this is the allocator's chunk rounding, not work.
FLOOR_KB = 16 * 1024
# A program that is not linear stops at this address-space limit with "out
# of memory" instead of taking the shared machine's memory.
ADDRESS_SPACE_LIMIT = 2 << 30


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    a = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory(prefix="mivo_scaling_") as work:
        for name, exe in support.build_folder(a.mivo, os.path.join(HERE, "scaling"), work):
            if exe is None:
                failed += 1
                continue
            empty, small, large = (support.peak_kb([exe, str(n)], work, ADDRESS_SPACE_LIMIT) for n in (0, N, 10 * N))
            if None in (empty, small, large):
                print("FAIL %s: a run failed (peaks %s KiB for 0, %d and %d items)" % (
                    name, [empty, small, large], N, 10 * N))
                failed += 1
                continue
            grown = max(small - empty, FLOOR_KB)
            ok = large - empty <= ALLOWED_RATIO * grown
            failed += not ok
            print("%s %s: peak %d KiB empty, %d KiB at %d items, %d KiB at %d" % (
                "ok" if ok else "FAIL", name, empty, small, N, large, 10 * N))
    print("scaling: all linear" if not failed else "scaling: %d grew faster than their input" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
