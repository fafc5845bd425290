#!/usr/bin/env python3
"""Runs every benchmark of this folder in Mivo, Python 3 and Lua 5.4 side by
side and prints each time and the ratios (a ratio above 1 means Mivo is
faster), then each one's peak resident size in MiB. Each program is run
--repeat times and its best time is kept; the outputs of the three versions
must agree.

    python3 bench/run.py [--mivo build/mivo] [--repeat 3]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The big-number programs have no Lua version: Lua has no whole numbers of any size.
NAMES = ["fib", "loops", "sieve", "strings", "sort", "words", "nbody", "bigfact", "bigfib", "bigprint"]


def run_once(cmd):
    """Output, wall time and peak resident size (KiB) of one run. The peak
    comes from /usr/bin/time, whose own small process starts the program: a
    child forked from this Python would count Python's pages as its own."""
    with tempfile.NamedTemporaryFile() as peak:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name] + cmd, cwd=HERE,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(cmd), p.stdout.decode(errors="replace")))
        return p.stdout, elapsed, int(open(peak.name).read().split()[-1])


def best_time(cmd, repeat):
    best, out, peak = None, None, 0
    for _ in range(repeat):
        out, elapsed, rss = run_once(cmd)
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, rss)
    return best, out, peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", default=os.path.join(HERE, "..", "build", "mivo"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("names", nargs="*", default=NAMES)
    a = ap.parse_args()
    mivo = os.path.abspath(a.mivo)
    python = shutil.which("python3")
    lua = shutil.which("lua5.4")
    if not lua:
        sys.exit("lua5.4 is missing (apt-get install lua5.4)")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("/usr/bin/time is missing (apt-get install time)")
    work = tempfile.mkdtemp(prefix="mivo_bench_")
    print("%-8s %10s %10s %10s %10s %10s %8s %8s %8s" % ("program", "mivo s", "python s", "lua s", "py/mivo",
                                                       "lua/mivo", "mivo MB", "py MB", "lua MB"))
    try:
        for name in a.names:
            exe = os.path.join(work, name)
            b = subprocess.run([mivo, "build", name + ".mvo", "-o", exe], cwd=HERE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if b.returncode != 0:
                sys.exit("build of %s failed:\n%s" % (name, b.stdout.decode(errors="replace")))
            tm, om, mm = best_time([exe], a.repeat)
            tp, op, mp = best_time([python, name + ".py"], a.repeat)
            if os.path.exists(os.path.join(HERE, name + ".lua")):
                tl, ol, ml = best_time([lua, name + ".lua"], a.repeat)
                lua_cols = "%10.3f" % tl, "%10.1f" % (tl / tm), "%8.1f" % (ml / 1024)
            else:
                ol, lua_cols = op, ("%10s" % "-", "%10s" % "-", "%8s" % "-")
            agree = "" if om.split() == op.split() == ol.split() else "  (outputs differ)"
            print("%-8s %10.3f %10.3f %s %10.1f %s %8.1f %8.1f %s%s" %
                  (name, tm, tp, lua_cols[0], tp / tm, lua_cols[1], mm / 1024, mp / 1024, lua_cols[2], agree))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
