#!/usr/bin/env python3
"""Times foreign calls on both targets (the ELF natively, the PE under wine)
and prints the cost of one call in nanoseconds:

  wrapper  a call through a foreign-block wrapper, which looks the function
           up with dllFn on every call (bench/ffi_wrapper.mvo)
  double   ccall of a function taking and returning a double
  int      callp of a function taking and returning an int
           (bench/ffi_double.mvo; the loop without a call is subtracted)

    python3 bench/ffi.py [--mivo build/mivo] [--before other/mivo] [--calls N]

--before times the wrapper with another compiler as well, for example one
built from an older commit.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def best_time(cmd, repeat=3):
    env = dict(os.environ, WINEDEBUG="-all")
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        p = subprocess.run(cmd, cwd=HERE, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(cmd), p.stdout.decode(errors="replace")))
        best = elapsed if best is None else min(best, elapsed)
    return best


def build(mivo, source, exe):
    b = subprocess.run([mivo, "build", source, "-o", exe], cwd=HERE, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    if b.returncode != 0:
        sys.exit("build of %s failed:\n%s" % (source, b.stdout.decode(errors="replace")))


def per_call(run, calls):
    """Nanoseconds per call: the run with `calls` calls less the run with none."""
    return (best_time(run(calls)) - best_time(run(0))) / calls * 1e9


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", default=os.path.join(HERE, "..", "build", "mivo"))
    ap.add_argument("--before")
    ap.add_argument("--calls", type=int, default=1000000)
    a = ap.parse_args()
    wine = shutil.which("wine")
    targets = [("linux", "", [])] + ([("windows", ".exe", [wine])] if wine else [])
    compilers = [("", os.path.abspath(a.mivo))]
    if a.before:
        compilers.insert(0, ("before ", os.path.abspath(a.before)))
    work = tempfile.mkdtemp(prefix="mivo_bench_ffi_")
    try:
        for target, ext, runner in targets:
            for label, mivo in compilers:
                exe = os.path.join(work, "wrapper" + label.strip() + ext)
                build(mivo, "ffi_wrapper.mvo", exe)
                ns = per_call(lambda n: runner + [exe, str(n)], a.calls)
                print("%-8s %-16s %8.1f ns per call" % (target, label + "wrapper", ns))
            exe = os.path.join(work, "double" + ext)
            build(os.path.abspath(a.mivo), "ffi_double.mvo", exe)
            empty = best_time(runner + [exe, "none", str(a.calls)])
            for mode in ("double", "int"):
                ns = (best_time(runner + [exe, mode, str(a.calls)]) - empty) / a.calls * 1e9
                print("%-8s %-16s %8.1f ns per call" % (target, mode, ns))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
