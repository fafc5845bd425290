#!/usr/bin/env python3
"""Runs each program of tests/memory with a small and a ten times larger
number of rounds and checks that its peak resident size did not grow with
them: memory a program drops must come back. Linux programs only (the peak
of a process under wine is wine's).

    python3 tests/run_memory.py --mivo build/mivo
"""
import argparse
import os
import sys
import tempfile

import support

HERE = os.path.dirname(os.path.abspath(__file__))
SMALL, LARGE = 20000, 200000
# Slack for page rounding; a leak of even 32 bytes a round is twice this.
ALLOWED_GROWTH_KB = 2 * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    a = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory(prefix="mivo_memory_") as work:
        for name, exe in support.build_folder(a.mivo, os.path.join(HERE, "memory"), work):
            if exe is None:
                failed += 1
                continue
            small, large = support.peak_kb([exe, str(SMALL)], work), support.peak_kb([exe, str(LARGE)], work)
            if None in (small, large):
                print("FAIL %s: a run failed (peaks %s KiB for %d and %d rounds)" % (name, [small, large], SMALL, LARGE))
                failed += 1
                continue
            verdict = "ok" if large - small <= ALLOWED_GROWTH_KB else "FAIL"
            failed += verdict == "FAIL"
            print("%s %s: peak %d KiB at %d rounds, %d KiB at %d" % (verdict, name, small, SMALL, large, LARGE))
    print("%s" % ("memory: all steady" if not failed else "memory: %d grew" % failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
