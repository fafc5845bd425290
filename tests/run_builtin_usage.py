#!/usr/bin/env python3
"""Checks the usage line that each built-in compiled in place stops with when
its arguments do not fit: `mivo check` of a small program per case must fail
with exactly that line. (The built-ins' coded errors are error_catalogue's.)

    python3 tests/run_builtin_usage.py --mivo build/mivo
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

# (program, the message of "Error prog.mvo baris N: ..."); N is the last line.
CASES = [
    ('poke(1, 2, 3, 4)', 'poke(p int, offset int, "tipe", nilai)'),
    ('poke(alloc(8), 0, "int8", 2.5)', 'poke: nilai untuk int8 harus bilangan bulat'),
    ('poke(alloc(8), 0, "word", 1)', 'poke: jenis tidak dikenal word'),
    ('print peek(1, "a", "int")', 'peek(p int, offset int, "tipe")'),
    ('print peek(alloc(8), 0, "word")', 'peek: jenis tidak dikenal word'),
    ('print array(3, "x")', 'array(n, nilai): nilai harus angka'),
    ('print alloc("x")', 'alloc(n int)'),
    ('print newBuffer()', 'alloc(n int)'),
    ('free("x")', 'free(p int)'),
    ('freeBuffer(1, 2)', 'free(p int)'),
    ('print api(1, 2)', 'api(indeks, a1, a2, a3, a4, a5, a6, a7) butuh 8 argumen'),
    ('print api(1, 2, 3, 4, 5, 6, 7, "x")', 'semua argumen api() harus int'),
    ('print _callback(1)', '_callback("nama fungsi")'),
    ('func f(a int, b int, c int, d int, e int) int\n    return a\nprint callback("f")',
     '_callback: fungsi f maksimal 4 parameter'),
    ('print callp()', 'callp(alamat, a1..a12) butuh 1 sampai 13 argumen'),
    ('print callp("x")', 'semua argumen callp() harus int'),
    ('print _sqrt(1, 2)', '_sqrt butuh 1 argumen'),
    ('print _fpow(1, "a")', '_fpow butuh angka'),
    ('print filled("x", 1)', 'filled(n, nilai)'),
    ('print _callfn("x")', '_callfn(alamat, argumen...)'),
    ('print peek8(1)', 'peek8(p int, offset int)'),
    ('poke64(1, 2, "x")', 'poke64(p int, offset int, nilai int)'),
    ('print asListS("x")', 'asListS(p int)'),
    ('print asDouble(1.5)', 'asDouble(bit int)'),
    ('print asInt(1)', 'asInt(string, list, map, json, atau double)'),
    ('print len(1, 2)', 'len(string, list, atau map)'),
    ('_lempar(1)', '_lempar(pesan string)'),
    ('_lemparK("a", 1)', '_lemparK(kode int, pesan string)'),
    ('print _gget("a")', '_gget(k int)'),
    ('_gset(1)', '_gset(k int, v int)'),
    ('print idiv(1)', 'idiv(a int, b int)'),
]


def check(mivo, work, index, program, message):
    folder = os.path.join(work, str(index))
    os.makedirs(folder)
    with open(os.path.join(folder, "prog.mvo"), "w") as f:
        f.write(program + "\n")
    env = dict(os.environ)
    env.pop("LANG", None)
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    p = subprocess.run([mivo, "check", "prog.mvo"], cwd=folder, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=60)
    expected = "Error prog.mvo baris %d: %s" % (program.count("\n") + 1, message)
    got = p.stdout.decode(errors="replace").strip()
    if p.returncode != 1 or got != expected:
        return "%r: expected %r (status 1), got %r (status %d)" % (program, expected, got, p.returncode)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    a = ap.parse_args()
    mivo = os.path.abspath(a.mivo)
    work = tempfile.mkdtemp(prefix="mivo_usage_")
    try:
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            failures = [f for f in pool.map(lambda k: check(mivo, work, k[0], *k[1]), enumerate(CASES)) if f]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL", failure)
    print("%d of %d usage lines as expected" % (len(CASES) - len(failures), len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
