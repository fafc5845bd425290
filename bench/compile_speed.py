#!/usr/bin/env python3
"""Compile speed: generates a program of N small functions in Mivo and its
twin in C, builds both (mivo and tcc, each to an executable), checks that the
two programs print the same, and prints the best time of each, the lines per
second and the growth as N doubles (a ratio near 2 means linear).

    python3 bench/compile_speed.py [--mivo build/mivo] [--repeat 3] [--sizes 5000 10000 20000 40000]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def mivo_program(n):
    lines = ["func f0(a int, b int) int", "    return a + b"]
    for i in range(1, n):
        lines += ["func f%d(a int, b int) int" % i,
                  "    be c = a * 3 + b",
                  "    if c > 100",
                  "        return c %% %d" % (i % 97 + 3),
                  "    return (c + f%d(b, %d)) %% 1000" % (i - 1, i % 7)]
    lines.append("print f%d(1, 2)" % (n - 1))
    return "\n".join(lines) + "\n"


def c_program(n):
    lines = ["#include <stdio.h>", "long f0(long a, long b) {", "    return a + b;", "}"]
    for i in range(1, n):
        lines += ["long f%d(long a, long b) {" % i,
                  "    long c = a * 3 + b;",
                  "    if (c > 100)",
                  "        return c %% %d;" % (i % 97 + 3),
                  "    return (c + f%d(b, %d)) %% 1000;" % (i - 1, i % 7),
                  "}"]
    lines += ["int main(void) {", '    printf("%%ld\\n", f%d(1, 2));' % (n - 1), "    return 0;", "}"]
    return "\n".join(lines) + "\n"


def best_time(cmd, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(cmd), p.stdout.decode(errors="replace")[:2000]))
        best = elapsed if best is None else min(best, elapsed)
    return best


def output_of(exe):
    return subprocess.run([exe], stdout=subprocess.PIPE, check=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", default=os.path.join(HERE, "..", "build", "mivo"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--sizes", type=int, nargs="+", default=[5000, 10000, 20000, 40000])
    a = ap.parse_args()
    mivo = os.path.abspath(a.mivo)
    tcc = shutil.which("tcc")
    if not tcc:
        sys.exit("tcc is missing (apt-get install tcc)")
    work = tempfile.mkdtemp(prefix="mivo_compile_speed_")
    print("%8s %8s %9s %9s %12s %12s %10s %8s" % ("funcs", "lines", "mivo s", "tcc s", "mivo line/s",
                                                  "tcc line/s", "mivo/tcc", "growth"))
    previous = None
    try:
        for n in a.sizes:
            src_m = os.path.join(work, "prog%d.mvo" % n)
            src_c = os.path.join(work, "prog%d.c" % n)
            exe_m, exe_c = src_m[:-4], src_c[:-2] + "_c"
            with open(src_m, "w") as f:
                f.write(mivo_program(n))
            with open(src_c, "w") as f:
                f.write(c_program(n))
            lines_m = mivo_program(n).count("\n")
            lines_c = c_program(n).count("\n")
            tm = best_time([mivo, "build", src_m, "-o", exe_m], a.repeat)
            tc = best_time([tcc, src_c, "-o", exe_c], a.repeat)
            if output_of(exe_m) != output_of(exe_c):
                sys.exit("the Mivo and C programs of %d functions print different results" % n)
            growth = "" if previous is None else "%.2f" % (tm / previous)
            previous = tm
            print("%8d %8d %9.3f %9.3f %12.0f %12.0f %10.2f %8s" % (
                n, lines_m, tm, tc, lines_m / tm, lines_c / tc, (lines_m / tm) / (lines_c / tc), growth))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
