#!/usr/bin/env python3
"""Runs each program of tests/memory with a small and a ten times larger
number of rounds and checks that its peak resident size did not grow with
them: memory a program drops must come back. Linux programs only (the peak
of a process under wine is wine's).

    python3 tests/run_memory.py --mivo build/mivo
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SMALL, LARGE = 20000, 200000
# Slack for page rounding; a leak of even 32 bytes a round is twice this.
ALLOWED_GROWTH_KB = 2 * 1024


def peak_kb(exe, rounds, work):
    """The peak resident size of one run, in KiB. /usr/bin/time starts the
    program from its own small process: a child forked from this Python
    would report Python's pages, which would hide any growth below them."""
    report = os.path.join(work, "peak")
    p = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", report, exe, str(rounds)],
                       stdout=subprocess.DEVNULL)
    if p.returncode != 0:
        sys.exit("%s %d ended with status %d" % (exe, rounds, p.returncode))
    with open(report) as f:
        return int(f.read().split()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    a = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory(prefix="mivo_memory_") as work:
        for source in sorted(glob.glob(os.path.join(HERE, "memory", "*.mvo"))):
            name = os.path.splitext(os.path.basename(source))[0]
            exe = os.path.join(work, name)
            b = subprocess.run([a.mivo, "build", source, "-o", exe],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if b.returncode != 0:
                print("FAIL %s: build failed\n%s" % (name, b.stdout.decode(errors="replace")))
                failed += 1
                continue
            small, large = peak_kb(exe, SMALL, work), peak_kb(exe, LARGE, work)
            verdict = "ok" if large - small <= ALLOWED_GROWTH_KB else "FAIL"
            failed += verdict == "FAIL"
            print("%s %s: peak %d KiB at %d rounds, %d KiB at %d" % (verdict, name, small, SMALL, large, LARGE))
    print("%s" % ("memory: all steady" if not failed else "memory: %d grew" % failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
