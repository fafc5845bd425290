#!/usr/bin/env python3
"""Builds every program under tests/, examples/ and bench/ with the compiler
of a given commit and with the working tree's compiler, for both targets, and
lists every program whose output file, build messages or build status differ.
A refactoring of the compiler must leave this list empty.

    python3 tests/compare_bytes.py [--base COMMIT] [--mivo build/mivo]

The base compiler is built from `git archive` of the commit (so nothing in the
repository changes) into build/compare/<commit>/, which is kept for the next
run. The programs are those of the working tree, built with each compiler's
own library. Exit status 0 when nothing differs, 1 otherwise.
"""
import argparse
import concurrent.futures
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["tests", "examples", "bench"]
TARGETS = ["linux", "windows"]


def git(*args):
    return subprocess.run(["git", "-C", ROOT] + list(args), check=True, stdout=subprocess.PIPE).stdout


def build_base(commit, jobs):
    """The compiler of `commit`, built once into build/compare/<hash>/."""
    full = git("rev-parse", commit + "^{commit}").decode().strip()
    home = os.path.join(ROOT, "build", "compare", full)
    mivo = os.path.join(home, "build", "mivo")
    if os.path.exists(mivo):
        return full, mivo
    source = os.path.join(home, "src")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(source)
    with tarfile.open(fileobj=io.BytesIO(git("archive", full))) as tar:
        tar.extractall(source)
    for step in (["cmake", "-S", source, "-B", os.path.join(home, "build"), "-DCMAKE_BUILD_TYPE=Release"],
                 ["cmake", "--build", os.path.join(home, "build"), "--target", "mivo", "-j", str(jobs)]):
        p = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode != 0:
            sys.exit("building %s failed:\n%s" % (full[:12], p.stdout.decode(errors="replace")))
    return full, mivo


def programs():
    found = []
    for folder in FOLDERS:
        for root, _, files in os.walk(os.path.join(ROOT, folder)):
            found += [os.path.join(root, f) for f in sorted(files) if f.endswith(".mvo")]
    return sorted(found)


def environment(program, cache):
    """The build environment of run_programs.py (no LANG, plus the .env
    file), with a library cache of the comparison's own."""
    env = dict(os.environ)
    env.pop("LANG", None)
    env["XDG_CACHE_HOME"] = cache
    try:
        with open(program[:-4] + ".env") as f:
            for line in f:
                if "=" in line:
                    k, v = line.split("=", 1)
                    env[k.strip()] = v.strip()
    except FileNotFoundError:
        pass
    return env


def build(mivo, program, target, out_dir):
    """(status, messages, bytes or None) of one build."""
    name = os.path.relpath(program, ROOT).replace(os.sep, "_")[:-4] + "_" + target
    out = os.path.join(out_dir, name + (".exe" if target == "windows" else ""))
    env = environment(program, os.path.join(out_dir, "cache"))
    p = subprocess.run([mivo, "build", os.path.basename(program), "-o", out], cwd=os.path.dirname(program),
                       env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    messages = p.stdout.replace(out_dir.encode(), b"OUT")
    data = None
    if os.path.exists(out):
        with open(out, "rb") as f:
            data = f.read()
        os.remove(out)
    return p.returncode, messages, data


def compare(base, new, program, target, work):
    old = build(base, program, target, os.path.join(work, "base"))
    cur = build(new, program, target, os.path.join(work, "new"))
    problems = []
    if old[0] != cur[0]:
        problems.append("status %d -> %d" % (old[0], cur[0]))
    if old[1] != cur[1]:
        problems.append("messages %r -> %r" % (old[1].decode(errors="replace")[:200],
                                              cur[1].decode(errors="replace")[:200]))
    if old[2] != cur[2]:
        if old[2] is None or cur[2] is None:
            problems.append("output file %s -> %s" % ("absent" if old[2] is None else "present",
                                                      "absent" if cur[2] is None else "present"))
        else:
            first = next((i for i, (a, b) in enumerate(zip(old[2], cur[2])) if a != b),
                         min(len(old[2]), len(cur[2])))
            problems.append("bytes differ from offset %d (%d -> %d bytes)" % (first, len(old[2]), len(cur[2])))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", default="HEAD", help="commit whose compiler is the reference (default HEAD)")
    ap.add_argument("--mivo", default=os.path.join(ROOT, "build", "mivo"), help="the compiler under test")
    ap.add_argument("--jobs", type=int, default=4)
    a = ap.parse_args()
    full, base = build_base(a.base, a.jobs)
    new = os.path.abspath(a.mivo)
    cases = [(p, t) for p in programs() for t in TARGETS]
    work = tempfile.mkdtemp(prefix="mivo_compare_")
    os.makedirs(os.path.join(work, "base"))
    os.makedirs(os.path.join(work, "new"))
    differing = []
    try:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            futures = {pool.submit(compare, base, new, p, t, work): (p, t) for p, t in cases}
            for fut in concurrent.futures.as_completed(futures):
                p, t = futures[fut]
                problems = fut.result()
                if problems:
                    differing.append((os.path.relpath(p, ROOT), t, problems))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for rel, t, problems in sorted(differing):
        print("DIFFERS %s [%s]: %s" % (rel, t, "; ".join(problems)))
    print("%d builds compared against %s, %d differ" % (len(cases), full[:12], len(differing)))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
