#!/usr/bin/env python3
"""Every coded compile-time error, raised by a small program (the table in
error_cases.py), checked against the compiler's catalogue: the English line
must fit the entry's English template, and the Indonesian line (the same
program with LANG=id_ID.UTF-8) must be that template's Indonesian wording
with the same values poured in. So the English text written where an error
is raised cannot drift from the entry that translates it. Every code that
the compiler's sources raise must have a case.

The run-time errors (RUN_CASES) are checked the same way against the
generated programs' own catalogue (lib/prelude.mvo), whose entries must
also equal the compiler's: each program is built after an "errlang en" and
an "errlang id" line and run as an ELF natively and as a PE under wine.

    python3 tests/run_error_catalogue.py --mivo build/mivo
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

import support

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from error_cases import CASES, RUN_CASES  # noqa: E402

SOURCE_FOLDERS = ["frontend", "codegen", "pipeline", "runtime", "diag"]
# Where a code is raised: diag.error(N, ...), expect(c, "x", N, ...), the
# run-time raises compiled into programs, and the library registry's hints.
RAISE_PATTERNS = [r"\berror\((?:c, *)?(\d+),", r"\bexpect\(c, \"[^\"]*\", (\d+),",
                  r"\{\"mvo_\w+\", (?:true|false), (\d+),"]
# Codes no program on this host can raise, with the reason.
NOT_RAISED_HERE = {
    10: "a foreign library is loaded at compile time only by the Windows host (run_windows_host.py)",
    20: "a foreign function is looked up at compile time only by the Windows host (run_windows_host.py)",
}
LINE = re.compile(r"^error E(\d{4,})(?: (in|di) (.+?):(\d+))?: (.*)$")
PLACEHOLDER = re.compile(r"%[sdc]")


def unescape(literal):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), literal)


def read_catalogue():
    """code -> (Indonesian, English) from diag/catalogue.cpp; a list built
    from the library registry stands as one more placeholder."""
    text = open(os.path.join(ROOT, "diag", "catalogue.cpp"), encoding="utf-8").read()
    text = re.sub(r'"\s*\+\s*shippedLibraryList\(\)\s*\+\s*"', "%s", text)
    entries = {}
    for literal in re.findall(r'"((?:[^"\\\n]|\\.)*)"', text):
        entry = unescape(literal)
        fields = entry.split("|")
        if len(fields) == 3 and fields[0].isdigit():
            entries[int(fields[0])] = (fields[1], fields[2])
    return entries


def read_run_catalogue():
    """code -> (Indonesian, English) from the add(c, "...") lines of the
    run-time library's catalogue."""
    text = open(os.path.join(ROOT, "lib", "prelude.mvo"), encoding="utf-8").read()
    entries = {}
    for literal in re.findall(r'add\(c, "((?:[^"\\\n]|\\.)*)"\)', text):
        fields = unescape(literal).split("|")
        if len(fields) == 3 and fields[0].isdigit():
            entries[int(fields[0])] = (fields[1], fields[2])
    return entries


def run_raised_codes():
    codes = set()
    for folder, pattern in (("codegen", r"\bemitRaise\(c, (\d+),"), ("runtime", r"\bemitRaise\(c, (\d+),"),
                            ("lib", r"\b_lemparK\((\d+),")):
        for name in os.listdir(os.path.join(ROOT, folder)):
            if name.endswith((".cpp", ".h", ".mvo")):
                text = open(os.path.join(ROOT, folder, name), encoding="utf-8").read()
                codes.update(int(n) for n in re.findall(pattern, text))
    codes.discard(0)  # an uncoded error, such as running out of memory
    return codes


def raised_codes():
    codes = set()
    for folder in SOURCE_FOLDERS:
        for name in os.listdir(os.path.join(ROOT, folder)):
            if name.endswith((".cpp", ".h")):
                text = open(os.path.join(ROOT, folder, name), encoding="utf-8").read()
                for pattern in RAISE_PATTERNS:
                    codes.update(int(n) for n in re.findall(pattern, text))
    return codes


def fit(template, message):
    """The values of the placeholders when message fits the template (a
    template without placeholders fits a message that begins with it), or
    None."""
    pieces = PLACEHOLDER.split(template)
    if len(pieces) == 1:
        return [] if message.startswith(template) else None
    pattern = "(.*?)".join(re.escape(p) for p in pieces)
    m = re.fullmatch(pattern, message, re.DOTALL)
    return list(m.groups()) if m else None


def pour(template, values):
    it = iter(values)
    return PLACEHOLDER.sub(lambda _: next(it), template)


INDONESIAN_TYPES = {"a number": "angka", "text": "teks"}


def indonesian_type(words):
    if words in INDONESIAN_TYPES:
        return INDONESIAN_TYPES[words]
    return words[2:] if words.startswith("a ") else words


def compile_line(mivo, folder, program, files, indonesian):
    if files.get("alone"):
        files = {}
        shutil.copy(mivo, os.path.join(folder, "mivo"))
        mivo = os.path.join(folder, "mivo")
    for name, text in dict(files, **{"prog.mvo": program}).items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    env = dict(os.environ)
    env.pop("LANG", None)
    env.pop("LC_ALL", None)
    if indonesian:
        env["LANG"] = "id_ID.UTF-8"
    p = subprocess.run([mivo, "check", "prog.mvo"], cwd=folder, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=60)
    # The error is the first line; a missing library adds advice after it.
    return p.returncode, p.stdout.decode(errors="replace").split("\n")[0]


def check_case(mivo, catalogue, code, program, files, wording=None):
    folder = tempfile.mkdtemp(prefix="mivo_errors_")
    try:
        status, english = compile_line(mivo, folder, program, files, False)
        _, indonesian = compile_line(mivo, folder, program, files, True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    en = LINE.match(english)
    if status != 1 or not en or en.group(2) not in ("in", None):
        return "expected an English error line and status 1, got status %d: %s" % (status, english)
    if int(en.group(1)) != code:
        return "raised E%s, not E%04d: %s" % (en.group(1), code, english)
    if code not in catalogue:
        return "E%04d has no catalogue entry: %s" % (code, english)
    id_template, en_template = catalogue[code]
    message = en.group(5)
    if wording == "english":
        if fit(en_template, message) is not None:
            return "the message fits its template %r: it is translated now" % en_template
        translated = message
    elif wording == "fixed":
        if PLACEHOLDER.search(id_template):
            return "the template %r has placeholders" % id_template
        translated = id_template
    else:
        values = fit(en_template, message)
        if values is None:
            return "the English message does not fit its template %r: %s" % (en_template, message)
        if wording == "type":  # error 350 names its type last
            last = code == 350
            values[-1 if last else 0] = (INDONESIAN_TYPES.get(values[-1], values[-1]) if last
                                         else indonesian_type(values[0]))
        translated = pour(id_template, values)
    where = " di %s:%s" % (en.group(3), en.group(4)) if en.group(2) else ""
    wanted = "error E%s%s: %s" % (en.group(1), where, translated)
    if indonesian != wanted:
        return "the Indonesian line differs:\n  expected %s\n  got      %s" % (wanted, indonesian)
    return None


def run_line(mivo, folder, program, language, target):
    with open(os.path.join(folder, "prog.mvo"), "w", encoding="utf-8") as f:
        f.write("errlang %s\n%s" % (language, program))
    env = dict(os.environ, WINEDEBUG="-all")
    env.pop("LANG", None)
    exe = os.path.join(folder, "prog_%s%s" % (language, ".exe" if target == "windows" else ""))
    p = subprocess.run([mivo, "build", "prog.mvo", "-o", exe], cwd=folder, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=60)
    if p.returncode != 0:
        return p.returncode, p.stdout.decode(errors="replace")
    if target == "windows":
        p = support.run_windows([support.WINE, exe], env, cwd=folder, timeout=60)
    else:
        p = subprocess.run([exe], cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    lines = p.stdout.decode(errors="replace").replace("\r\n", "\n").strip("\n").split("\n")
    return p.returncode, lines[-1]


def check_run_case(mivo, catalogue, code, program, target):
    folder = tempfile.mkdtemp(prefix="mivo_errors_")
    try:
        status, english = run_line(mivo, folder, program, "en", target)
        _, indonesian = run_line(mivo, folder, program, "id", target)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    en = LINE.match(english)
    if status != 1 or not en or en.group(2) != "in":
        return "expected an English error line and status 1, got status %d: %s" % (status, english)
    if int(en.group(1)) != code:
        return "raised E%s, not E%04d: %s" % (en.group(1), code, english)
    if code not in catalogue:
        return "E%04d has no entry in the run-time catalogue: %s" % (code, english)
    id_template, en_template = catalogue[code]
    values = fit(en_template, en.group(5))
    if values is None:
        return "the English message does not fit its template %r: %s" % (en_template, en.group(5))
    wanted = "error E%s di %s:%s: %s" % (en.group(1), en.group(3), en.group(4), pour(id_template, values))
    if indonesian != wanted:
        return "the Indonesian line differs:\n  expected %s\n  got      %s" % (wanted, indonesian)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    mivo = os.path.abspath(ap.parse_args().mivo)
    catalogue = read_catalogue()
    failures = []
    for code, program, files, *wording in CASES:
        problem = check_case(mivo, catalogue, code, program, files, *wording)
        if problem:
            failures.append("E%04d %r: %s" % (code, program, problem))
    covered = {case[0] for case in CASES}
    for code in sorted(raised_codes() - covered - set(NOT_RAISED_HERE)):
        failures.append("E%04d is raised in the sources but has no case in error_cases.py" % code)
    run_catalogue = read_run_catalogue()
    for code, entry in sorted(run_catalogue.items()):
        if code in catalogue and catalogue[code] != entry:
            failures.append("E%04d differs between the two catalogues: %r and %r" % (code, catalogue[code], entry))
    targets = ["linux"] + (["windows"] if support.WINE else [])
    jobs = [(code, program, target) for code, program in RUN_CASES for target in targets]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = pool.map(lambda job: check_run_case(mivo, run_catalogue, *job), jobs)
        for (code, program, target), problem in zip(jobs, results):
            if problem:
                failures.append("E%04d [%s] %r: %s" % (code, target, program, problem))
    run_covered = {code for code, _ in RUN_CASES}
    for code in sorted(run_raised_codes() - run_covered):
        failures.append("E%04d is raised at run time but has no case in RUN_CASES" % code)
    for line in failures:
        print("FAIL " + line)
    print("run_error_catalogue: %d compile cases, %d run cases on %s, %d problems" % (
        len(CASES), len(RUN_CASES), " and ".join(targets), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
