#!/usr/bin/env python3
"""Start-up: the time of `mivo run` on a one-line program beside lua5.4
running the same line, each started --runs times; prints the best and the
median of each and their ratio (mivo / lua, lower is better).

`mivo run` is timed three ways: the same program again (its kept program
is used), a program changed before each run (compiled, with the library's
declared tables from the cache), and with an empty cache folder each run.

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


def times(cmd, runs, cwd, before=lambda: None, env=None):
    result = []
    for _ in range(runs):
        before()
        start = time.perf_counter()
        p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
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
        run = [mivo, "run", "one.mvo"]
        # The first run fills the caches; it is not counted.
        subprocess.run(run, cwd=work, stdout=subprocess.PIPE)
        edits = iter(range(a.runs))

        def change_program():
            with open(os.path.join(work, "one.mvo"), "w") as f:
                f.write('print "halo"  # %d\n' % next(edits))

        cold = os.path.join(work, "cold")
        rows = [
            ("mivo run", times(run, a.runs, work)),
            ("  changed", times(run, a.runs, work, change_program)),
            ("  cold", times(run, a.runs, work, lambda: shutil.rmtree(cold, ignore_errors=True),
                             dict(os.environ, XDG_CACHE_HOME=cold))),
        ]
        lua_times = times([lua, "one.lua"], a.runs, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    lb, lm = lua_times
    print("%-12s %10s %10s %12s" % ("", "best ms", "median ms", "best / lua"))
    for name, (best, median) in rows + [("lua5.4", lua_times)]:
        print("%-12s %10.2f %10.2f %12.2f" % (name, best * 1000, median * 1000, best / lb))
    print("%-12s %10.2f %10.2f" % ("mivo / lua", rows[0][1][0] / lb, rows[0][1][1] / lm))


if __name__ == "__main__":
    main()
