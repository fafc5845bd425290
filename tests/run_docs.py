#!/usr/bin/env python3
"""Runs every program of the guides, so they cannot drift from the compiler.

In docs/*.md a ```mivo block is a program. The block after it may be
```input (its standard input), then ```output (what it must print, and
"exit status N" as its last line when that is not 0). A ```mivo block whose
first line is "# file: NAME" is a module: it is written as NAME for the
programs after it and not run itself. Each program is built for both
targets; the ELF runs natively, the PE under wine.

    python3 tests/run_docs.py --mivo build/mivo docs/guide.md docs/panduan.md
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import support

TIMEOUT = 60
BLOCK = re.compile(r"^```(\w+)\n(.*?)^```\n", re.S | re.M)
STATUS = re.compile(r"^exit status (\d+)\n\Z", re.M)


def programs(path):
    """(line, source, input, expected output, expected status, modules) for
    each program of the file."""
    text = open(path, encoding="utf-8").read()
    blocks = [(text.count("\n", 0, m.start()) + 1, m.group(1), m.group(2)) for m in BLOCK.finditer(text)]
    modules = {}
    found = []
    i = 0
    while i < len(blocks):
        line, kind, body = blocks[i]
        i += 1
        if kind != "mivo":
            continue
        first = body.split("\n", 1)[0]
        if first.startswith("# file: "):
            modules[first[len("# file: "):].strip()] = body
            continue
        stdin = ""
        if i < len(blocks) and blocks[i][1] == "input":
            stdin = blocks[i][2]
            i += 1
        if i >= len(blocks) or blocks[i][1] != "output":
            found.append((line, body, stdin, None, 0, dict(modules)))
            continue
        out = blocks[i][2]
        i += 1
        status = 0
        m = STATUS.search(out)
        if m:
            status = int(m.group(1))
            out = out[:m.start()]
        found.append((line, body, stdin, out, status, dict(modules)))
    return found


def run_one(mivo, wine, workdir, source, stdin, modules, target):
    for name, body in modules.items():
        with open(os.path.join(workdir, name), "w") as f:
            f.write(body)
    with open(os.path.join(workdir, "prog.mvo"), "w") as f:
        f.write(source)
    env = dict(os.environ)
    env.pop("LANG", None)
    env["WINEDEBUG"] = "-all"
    exe = os.path.join(workdir, "prog.exe" if target == "windows" else "prog")
    p = subprocess.run([mivo, "build", "prog.mvo", "-o", exe], cwd=workdir, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=TIMEOUT)
    if p.returncode != 0:
        return p.returncode, p.stdout.decode("utf-8", "replace")
    if target == "windows":
        # wine's own words go to standard error, apart from the output
        p = support.run_windows([wine, exe], env, cwd=workdir, input=stdin.encode(), timeout=TIMEOUT)
    else:
        p = subprocess.run([exe], cwd=workdir, env=env, input=stdin.encode(), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    mivo = os.path.abspath(a.mivo)
    wine = support.WINE
    targets = ["linux"] + (["windows"] if wine else [])
    failures = 0
    count = 0
    for path in a.files:
        for line, source, stdin, expected, status, modules in programs(path):
            if expected is None:
                failures += 1
                print("FAIL %s:%d: a program without an output block" % (path, line))
                continue
            for target in targets:
                count += 1
                workdir = tempfile.mkdtemp(prefix="mivo_docs_")
                try:
                    got_status, got = run_one(mivo, wine, workdir, source, stdin, modules, target)
                finally:
                    shutil.rmtree(workdir, ignore_errors=True)
                if (got, got_status) != (expected, status):
                    failures += 1
                    print("FAIL %s:%d [%s]\n--- expected (status %d)\n%s--- got (status %d)\n%s" % (
                        path, line, target, status, expected, got_status, got))
    print("%d guide program runs, %d failed" % (count, failures))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
