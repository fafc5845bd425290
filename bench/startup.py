#!/usr/bin/env python3
"""Start-up: the time of `mivo run` on a one-line program beside lua5.4
running the same line, each started --runs times; prints the best and the
median of each and their ratio (mivo / lua, lower is better).

    python3 bench/startup.py [--mivo build/mivo] [--runs 50]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def times(cmd, runs, cwd):
    result = []
    for _ in range(runs):
        start = time.perf_counter()
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        result.append(time.perf_counter() - start)
        if p.returncode != 0 or p.stdout.strip() != b"halo":
            sys.exit("failed: %s\n%s" % (" ".join(cmd), p.stdout.decode(errors="replace")))
    return min(result), statistics.median(result)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", default=os.path.join(HERE, "..", "build", "mivo"))
    ap.add_argument("--runs", type=int, default=50)
    a = ap.parse_args()
    lua = shutil.which("lua5.4")
    if not lua:
        sys.exit("lua5.4 is missing (apt-get install lua5.4)")
    work = tempfile.mkdtemp(prefix="mivo_startup_")
    try:
        with open(os.path.join(work, "one.mvo"), "w") as f:
            f.write('print "halo"\n')
        with open(os.path.join(work, "one.lua"), "w") as f:
            f.write('print("halo")\n')
        mivo = os.path.abspath(a.mivo)
        # The first run fills the library cache; it is not counted.
        subprocess.run([mivo, "run", "one.mvo"], cwd=work, stdout=subprocess.PIPE)
        mb, mm = times([mivo, "run", "one.mvo"], a.runs, work)
        lb, lm = times([lua, "one.lua"], a.runs, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%-12s %10s %10s" % ("", "best ms", "median ms"))
    print("%-12s %10.2f %10.2f" % ("mivo run", mb * 1000, mm * 1000))
    print("%-12s %10.2f %10.2f" % ("lua5.4", lb * 1000, lm * 1000))
    print("%-12s %10.2f %10.2f" % ("mivo / lua", mb / lb, mm / lm))


if __name__ == "__main__":
    main()
