#!/usr/bin/env python3
"""Runs every benchmark of this folder in Mivo, Python 3 and Lua 5.4 side by
side and prints each time and the ratios (a ratio above 1 means Mivo is
faster). Each program is run --repeat times and its best time is kept; the
outputs of the three versions must agree.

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


def best_time(cmd, repeat):
    best, out = None, None
    for _ in range(repeat):
        start = time.perf_counter()
        p = subprocess.run(cmd, cwd=HERE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(cmd), p.stdout.decode(errors="replace")))
        out = p.stdout
        best = elapsed if best is None else min(best, elapsed)
    return best, out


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
    work = tempfile.mkdtemp(prefix="mivo_bench_")
    print("%-8s %10s %10s %10s %10s %10s" % ("program", "mivo s", "python s", "lua s", "py/mivo", "lua/mivo"))
    try:
        for name in a.names:
            exe = os.path.join(work, name)
            b = subprocess.run([mivo, "build", name + ".mvo", "-o", exe], cwd=HERE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if b.returncode != 0:
                sys.exit("build of %s failed:\n%s" % (name, b.stdout.decode(errors="replace")))
            tm, om = best_time([exe], a.repeat)
            tp, op = best_time([python, name + ".py"], a.repeat)
            if os.path.exists(os.path.join(HERE, name + ".lua")):
                tl, ol = best_time([lua, name + ".lua"], a.repeat)
                lua_cols = "%10.3f" % tl, "%10.1f" % (tl / tm)
            else:
                ol, lua_cols = op, ("%10s" % "-", "%10s" % "-")
            agree = "" if om.split() == op.split() == ol.split() else "  (outputs differ)"
            print("%-8s %10.3f %10.3f %s %10.1f %s%s" % (name, tm, tp, lua_cols[0], tp / tm, lua_cols[1], agree))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
