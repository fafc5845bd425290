#!/usr/bin/env python3
"""Runs each program of tests/scaling for n and ten times n items (its first
argument) and checks that its memory grows in proportion: a program whose
work is linear in n peaks at about ten times its growth, a quadratic one at
a hundred times. Linux programs only (the peak of a process under wine is
wine's).

    python3 tests/run_scaling.py --mivo build/mivo
"""
import argparse
import glob
import os
import resource
import subprocess
import sys
import tempfile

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


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT))


def peak_kb(exe, n):
    """The peak resident size of one run in KiB (wait4's rusage), or None
    when it failed."""
    p = subprocess.Popen([exe, str(n)], stdout=subprocess.DEVNULL, preexec_fn=limit_address_space)
    _, status, usage = os.wait4(p.pid, 0)
    return usage.ru_maxrss if status == 0 else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    a = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory(prefix="mivo_scaling_") as work:
        for source in sorted(glob.glob(os.path.join(HERE, "scaling", "*.mvo"))):
            name = os.path.splitext(os.path.basename(source))[0]
            exe = os.path.join(work, name)
            b = subprocess.run([a.mivo, "build", source, "-o", exe],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if b.returncode != 0:
                print("FAIL %s: build failed\n%s" % (name, b.stdout.decode(errors="replace")))
                failed += 1
                continue
            empty, small, large = peak_kb(exe, 0), peak_kb(exe, N), peak_kb(exe, 10 * N)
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
