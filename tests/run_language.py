#!/usr/bin/env python3
"""Runs the language's test files (tests/language/test_*.mvo, facts checked
with assert) the way a user does: `mivo test` on the folder, which runs each
file as a Linux program, and then each file built as a Windows program and
run under wine (skipped without wine). A file passes when its program ends
with status 0; a failing assert prints its message and ends with status 1.

    python3 tests/run_language.py --mivo build/mivo [folder]
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

import support

TIMEOUT = 120
HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, cwd, env):
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=TIMEOUT)
    return p.returncode, p.stdout.decode(errors="replace")


def windows_run(mivo, wine, folder, name, workdir, env):
    exe = os.path.join(workdir, name[:-4] + ".exe")
    code, out = run([mivo, "build", name, "-o", exe], folder, env)
    if code == 0:
        p = support.run_windows([wine, exe], env, cwd=folder, timeout=TIMEOUT)
        code, out = p.returncode, p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")
    return name, code, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    ap.add_argument("folder", nargs="?", default=os.path.join(HERE, "language"))
    a = ap.parse_args()
    mivo = os.path.abspath(a.mivo)
    folder = os.path.abspath(a.folder)
    env = dict(os.environ, WINEDEBUG="-all")
    env.pop("LANG", None)
    failed = False

    code, out = run([mivo, "test", "."], folder, env)
    sys.stdout.write(out)
    if code != 0:
        print("run_language: mivo test ended with status %d" % code)
        failed = True

    wine = support.WINE
    if not wine:
        print("run_language: wine not found, the Windows runs are skipped")
        return 1 if failed else 0
    names = sorted(n for n in os.listdir(folder) if n.startswith("test_") and n.endswith(".mvo"))
    workdir = tempfile.mkdtemp(prefix="mivo_language_")
    try:
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for name, code, out in pool.map(lambda n: windows_run(mivo, wine, folder, n, workdir, env), names):
                if code == 0:
                    print("PASS  %s [windows]" % name)
                else:
                    print("FAIL  %s [windows] (status %d)\n%s" % (name, code, out.replace("\r\n", "\n")))
                    failed = True
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
