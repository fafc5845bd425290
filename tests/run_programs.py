#!/usr/bin/env python3
"""Builds every program under the given folders for both targets and checks
what it prints and its exit status: the ELF natively, the PE under wine.

For prog.mvo the expectations sit beside it:
  prog.out   expected standard output (required)
  prog.code  expected exit status (default 0)
  prog.in    standard input for the program
  prog.args  arguments, one per line
  prog.env   extra environment, KEY=VALUE per line (for the build and the run)
  prog.targets  "linux" or "windows" to restrict the targets
  prog.beside   files the Windows program needs in its own folder, one per
                line, found in the --beside folder (such as a DLL that wine
                lacks); without them its Windows run is skipped
When the build itself fails, its output and status are what is compared.
With --poison every freed block is overwritten (the Linux allocator's
MIVO_POISON_FREE, wine's heap checking), so a use after free shows.
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

import support

TIMEOUT = 60


def read(path, default=None):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def environment(base, poison):
    env = dict(os.environ)
    env.pop("LANG", None)
    # wine's own errors go to standard error, which is shown only on failure
    env["WINEDEBUG"] = "-all,err+all,warn+heap" if poison else "-all,err+all"
    if poison:
        env["MIVO_POISON_FREE"] = "1"
    extra = read(base + ".env", b"").decode()
    for line in extra.splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            env[k.strip()] = v.strip()
    return env


def run(cmd, cwd, env, stdin=b""):
    p = subprocess.run(cmd, cwd=cwd, env=env, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return p.returncode, p.stdout


def run_program(cmd, cwd, env, stdin, windows):
    """A built program writes only to standard output; what arrives on
    standard error is wine's own (its prefix being made, its services)."""
    if windows:
        p = support.run_windows(cmd, env, cwd=cwd, input=stdin, timeout=TIMEOUT)
    else:
        p = subprocess.run(cmd, cwd=cwd, env=env, input=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=TIMEOUT)
    return p.returncode, p.stdout, p.stderr


def prepare_wine(wine):
    """Starts one wine server that outlives each program by half a minute
    and makes the prefix, before the first program: started by many
    programs at once, the prefix is made (and the server started) while
    the other programs run, and they fail or print wine's messages."""
    env = dict(os.environ, WINEDEBUG="-all")
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
    if os.path.exists(wineserver):
        subprocess.run([wineserver, "-p30"], env=env, timeout=60, **quiet)
    subprocess.run([wine, "cmd", "/c", "exit"], env=env, timeout=300, **quiet)


def check_target(mivo, folder, name, target, workdir, wine, poison):
    base = os.path.join(folder, name[:-4])
    expected = read(base + ".out", b"")
    expected_code = int(read(base + ".code", b"0").decode().strip() or 0)
    env = environment(base, poison)
    # Programs in different folders may share a name: the executable's name
    # carries the folder too.
    unique = os.path.relpath(base, "/").replace(os.sep, "_")
    exe = os.path.join(workdir, unique + "_" + target + (".exe" if target == "windows" else ""))
    code, out = run([mivo, "build", name, "-o", exe], folder, env)
    err = b""
    if code == 0:
        args = [a for a in read(base + ".args", b"").decode().splitlines()]
        cmd = ([wine, exe] if target == "windows" else [exe]) + args
        code, out, err = run_program(cmd, folder, env, read(base + ".in", b""), target == "windows")
        if target == "windows":
            out = out.replace(b"\r\n", b"\n")
            if poison:  # wine's heap checking also reports refused allocations
                out = b"".join(l for l in out.splitlines(True) if b":warn:heap:" not in l)
    problems = []
    if out != expected:
        problems.append("output differs:\n--- expected\n%s--- got\n%s" % (
            expected.decode(errors="replace"), out.decode(errors="replace")))
    if code != expected_code:
        problems.append("exit status %d, expected %d" % (code, expected_code))
    if problems and err:
        problems.append("standard error:\n%s" % err.decode(errors="replace"))
    return problems


def shown(path, origins):
    """A program's path in the folder it was copied from, as the user named it."""
    for copy, origin in origins.items():
        if path.startswith(copy + os.sep):
            return os.path.relpath(os.path.join(origin, os.path.relpath(path, copy)))
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    ap.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--beside", default="", help="folder of the files named by .beside")
    ap.add_argument("--poison", action="store_true", help="overwrite freed blocks")
    ap.add_argument("folders", nargs="+")
    a = ap.parse_args()
    mivo = os.path.abspath(a.mivo)
    wine = support.WINE
    if not wine:
        print("run_programs: wine not found, Windows targets are skipped")
    cases = []
    needed = set()
    workdir = tempfile.mkdtemp(prefix="mivo_programs_")
    origins = {}
    for n, folder in enumerate(a.folders):
        # Programs make files beside themselves: each run works in a copy
        # of its folders, so runs of other builds or modes never meet.
        copy = os.path.join(workdir, "%d_%s" % (n, os.path.basename(os.path.abspath(folder))))
        shutil.copytree(folder, copy)
        origins[copy] = os.path.abspath(folder)
        folder = copy
        for root, _, files in os.walk(folder):
            for f in sorted(files):
                if f.endswith(".mvo") and os.path.exists(os.path.join(root, f[:-4] + ".out")):
                    targets = read(os.path.join(root, f[:-4] + ".targets"), b"linux windows").decode().split()
                    beside = read(os.path.join(root, f[:-4] + ".beside"), b"").decode().split()
                    for t in targets:
                        if t == "windows" and not wine:
                            continue
                        missing = [n for n in beside if not os.path.exists(os.path.join(a.beside, n))]
                        if t == "windows" and missing:
                            print("run_programs: %s is missing, %s [windows] is skipped" % (
                                " ".join(missing), shown(os.path.join(root, f), origins)))
                            continue
                        cases.append((root, f, t))
                        needed.update(beside if t == "windows" else [])
    if any(t == "windows" for _, _, t in cases):
        prepare_wine(wine)
    for n in needed:
        shutil.copy(os.path.join(a.beside, n), workdir)
    failures = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            futures = {pool.submit(check_target, mivo, r, f, t, workdir, wine, a.poison): (r, f, t) for r, f, t in cases}
            for fut in concurrent.futures.as_completed(futures):
                r, f, t = futures[fut]
                try:
                    problems = fut.result()
                except subprocess.TimeoutExpired:
                    problems = ["timed out"]
                rel = shown(os.path.join(r, f), origins)
                if problems:
                    failures += 1
                    print("FAIL %s [%s]" % (rel, t))
                    for p in problems:
                        print("  " + p.replace("\n", "\n  "))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("%d program runs, %d failed" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
