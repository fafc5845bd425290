#!/usr/bin/env python3
"""End-to-end tests of the compiler built for Windows (mivo.exe, cross-built
with cmake/mingw-w64.cmake) running under wine: its commands, its messages,
its shell and the compile-time check of foreign blocks. Each test works in a
fresh temporary folder beside a copy of the installed compiler.

    python3 tests/run_windows_host.py --mivo-exe build-win/mivo.exe \
        [--mivo build/mivo] [unittest options]

With --mivo, images built on both hosts are also compared byte for byte,
for a few programs here and for every program under tests/programs.
"""
import argparse
import concurrent.futures
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import support

MIVO_EXE = None
MIVO_LINUX = None
WINE = support.WINE
TIMEOUT = 120
PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs")

HELLO_PROGRAM = 'print "hello"\nprint 1 + 2\n'

# Prints the count of its arguments, then each one in brackets, and ends
# with status 7.
ARGS_PROGRAM = """\
be words = args()
print len(words)
for w in words
    print "[" + w + "]"
exit(7)
"""

KERNEL32_BLOCK = """\
ffi "kernel32.dll" (
    func GetCurrentProcessId() int
    func Sleep(ms int, alertable int) as SleepEx
)
"""


def environment(**extra):
    env = dict(os.environ)
    for name in ("LANG", "LC_ALL", "LC_MESSAGES"):
        env.pop(name, None)
    env["WINEDEBUG"] = "-all"
    env.update(extra)
    return env


class Result:
    def __init__(self, completed):
        self.status = completed.returncode
        self.out = completed.stdout.decode("latin-1")


class WindowsHostTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mivo_winhost_")
        self.compiler = install_copy(os.path.join(self.dir, "compiler folder"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="\n") as f:
            f.write(text)
        return path

    def read_bytes(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def wine(self, *args, stdin=b"", **env):
        completed = subprocess.run([WINE, *args], cwd=self.dir, input=stdin, capture_output=True,
                                   env=environment(**env), timeout=TIMEOUT)
        return Result(completed)

    def mivo(self, *args, **kw):
        return self.wine(self.compiler, *args, **kw)

    def assertRan(self, result, status, out):
        self.assertEqual((result.status, result.out), (status, out))

    # --- build and the output names ---

    def test_build_writes_an_exe_beside_the_source_and_an_elf_for_other_names(self):
        self.write("prog.mvo", HELLO_PROGRAM)
        built = self.mivo("build", "prog.mvo")
        size = len(self.read_bytes("prog.exe"))
        self.assertRan(built, 0, "Done: prog.exe (%d bytes)\n" % size)
        image = self.read_bytes("prog.exe")
        self.assertEqual(image[:2], b"MZ")
        header = int.from_bytes(image[0x3C:0x40], "little")
        self.assertEqual(image[header:header + 4], b"PE\0\0")
        self.assertRan(self.wine("prog.exe"), 0, "hello\n3\n")

        self.write("other.mvol", HELLO_PROGRAM)
        self.assertEqual(self.mivo("other.mvol").status, 0)
        self.assertEqual(self.read_bytes("other.exe")[:2], b"MZ")

        self.assertEqual(self.mivo("build", "prog.mvo", "-o", "prog_linux").status, 0)
        self.assertEqual(self.read_bytes("prog_linux")[:4], b"\x7fELF")

    def test_a_failed_write_keeps_the_exe_that_was_there(self):
        # A file-size limit makes the write fail the way a full disk does.
        def small_file_limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        self.write("old.mvo", 'print "old"\n')
        self.write("big.mvo", 'print len("%s")\n' % ("x" * 20000))
        self.assertEqual(self.mivo("build", "old.mvo", "-o", "prog.exe").status, 0)
        good = self.read_bytes("prog.exe")
        failed = subprocess.run([WINE, self.compiler, "build", "big.mvo", "-o", "prog.exe"], cwd=self.dir,
                                capture_output=True, env=environment(), timeout=TIMEOUT,
                                preexec_fn=small_file_limit, restore_signals=False)
        self.assertRan(Result(failed), 1, "mivo: cannot write prog.exe\n")
        self.assertEqual(self.read_bytes("prog.exe"), good)
        self.assertEqual(sorted(os.listdir(self.dir)), ["big.mvo", "compiler folder", "old.mvo", "prog.exe"])
        self.assertRan(self.wine("prog.exe"), 0, "old\n")

    def test_both_hosts_write_the_same_images(self):
        if MIVO_LINUX is None:
            self.skipTest("no Linux compiler given")
        self.write("prog.mvo", ARGS_PROGRAM + KERNEL32_BLOCK)
        for output in ("same.exe", "same"):
            self.assertEqual(self.mivo("build", "prog.mvo", "-o", "win_" + output).status, 0)
            linux = subprocess.run([MIVO_LINUX, "build", "prog.mvo", "-o", "linux_" + output], cwd=self.dir,
                                   capture_output=True, env=environment(), timeout=TIMEOUT)
            self.assertEqual(linux.returncode, 0, linux.stdout)
            self.assertEqual(self.read_bytes("win_" + output), self.read_bytes("linux_" + output), output)

    def test_every_program_compiles_to_the_same_image_on_both_hosts(self):
        if MIVO_LINUX is None:
            self.skipTest("no Linux compiler given")
        cases = list(program_builds(PROGRAMS))
        self.assertTrue(cases)
        with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
            differences = [d for d in pool.map(lambda case: self.host_difference(*case), cases) if d]
        self.assertEqual(differences, [])

    def host_difference(self, folder, source, output):
        """What differs between the two hosts' builds of one program: their
        output, status or image. Only a Windows host checks the foreign
        blocks of a Windows program, so its E0010 and E0020 are no
        difference."""
        def build(host, command):
            image = os.path.join(self.dir, host + "_" + output)
            completed = subprocess.run(command + ["build", source, "-o", image], cwd=folder, capture_output=True,
                                       stdin=subprocess.DEVNULL, env=environment(), timeout=TIMEOUT)
            out = completed.stdout.decode("latin-1").replace(image, output)
            if completed.returncode == 0:
                with open(image, "rb") as f:
                    out += f.read().hex()
            return completed.returncode, out

        linux = build("linux", [MIVO_LINUX])
        windows = build("windows", [WINE, self.compiler])
        if linux != windows:
            # A real difference comes back every time; wine under heavy
            # parallel load now and then does not start a process cleanly.
            windows = build("windows", [WINE, self.compiler])
        if output.endswith(".exe") and windows[1].startswith(("error E0010 ", "error E0020 ")):
            return None
        if linux == windows:
            return None
        return "%s -o %s: %s" % (os.path.join(folder, source), output,
                                 "status %d on Linux, %d on Windows" % (linux[0], windows[0])
                                 if linux[0] != windows[0] else "the outputs or images differ")

    # --- run, check and the missing file ---

    def test_run_passes_words_and_exits_with_the_programs_status(self):
        self.write("args.mvo", ARGS_PROGRAM)
        self.assertRan(self.mivo("run", "args.mvo", "x", "a b"), 7, "2\n[x]\n[a b]\n")
        # Quotes, backslashes and the command processor's own signs pass through.
        words = ['a"b', "", "C:\\dir\\", '\\"&|<>^%x%', '""']
        self.assertRan(self.mivo("run", "args.mvo", *words), 7,
                       "%d\n" % len(words) + "".join("[%s]\n" % w for w in words))

    def test_run_reports_a_runtime_error_with_status_1(self):
        self.write("bad.mvo", "be xs = [1]\nprint xs[3]\n")
        self.assertRan(self.mivo("run", "bad.mvo"), 1,
                       "error E0026 in bad.mvo:2: index 3 is outside the list (the list has 1 items)\n")

    def test_check_prints_only_the_ok_line(self):
        self.write("args.mvo", ARGS_PROGRAM)
        self.assertRan(self.mivo("check", "args.mvo"), 0, "OK: args.mvo has no errors\n")

    def test_deep_nesting_fits_the_compilers_stack(self):
        # The deepest expression allowed, and one level more (one error line).
        self.write("deep.mvo", "print " + "(" * 999 + "7" + ")" * 999 + "\n")
        self.write("deeper.mvo", "print " + "(" * 1000 + "7" + ")" * 1000 + "\n")
        self.assertRan(self.mivo("run", "deep.mvo"), 0, "7\n")
        self.assertRan(self.mivo("check", "deeper.mvo"), 1, "Error deeper.mvo baris 1: ekspresi terlalu dalam bertingkat\n")

    def test_a_missing_source_is_named_for_every_command(self):
        for command in (["build", "nope.mvo"], ["run", "nope.mvo"], ["check", "nope.mvo"], ["nope.mvo"]):
            self.assertRan(self.mivo(*command), 1, "mivo: file nope.mvo not found\n")

    # --- test ---

    def test_help_version_hints_and_a_binary_source(self):
        usage = self.mivo("--help")
        self.assertEqual(usage.status, 0)
        self.assertTrue(usage.out.startswith("usage: mivo COMMAND [arguments]\n"), usage.out)
        self.assertRegex(self.mivo("--version").out, r"^mivo \d+\.\d+\.\d+\n$")
        self.assertRan(self.mivo("bulid", "x.mvo"), 1, "mivo: file bulid not found\nmivo: did you mean build?\n")
        self.assertRan(self.mivo("run"), 1, "mivo: file run not found\nmivo: run needs a file: mivo run prog.mvo\n")
        self.write("prog.mvo", HELLO_PROGRAM)
        self.assertEqual(self.mivo("build", "prog.mvo").status, 0)
        self.assertRan(self.mivo("run", "prog.exe"), 1, "mivo: prog.exe is not a Mivo source: it holds binary "
                                                        "data (a built program runs by itself)\n")

    def test_test_runs_the_folders_test_files_in_byte_order(self):
        self.write("t/test_a.mvo", 'print "in a"\n')
        self.write("t/b_test.mvo", "exit(3)\n")
        self.write("t/util.mvo", "print 1\n")
        os.makedirs(os.path.join(self.dir, "t", "test_dir.mvo"))
        self.assertRan(self.mivo("test", "t"), 1,
                       "FAIL  t\\b_test.mvo\nin a\nPASS  t\\test_a.mvo\n1 passed, 1 failed\n")
        self.assertRan(self.mivo("test", "t\\test_a.mvo"), 0, "in a\nPASS  t\\test_a.mvo\n1 passed, 0 failed\n")
        self.assertRan(self.mivo("test", "gone"), 1, "error E0319: listFiles: folder gone not found\n")
        # Signs the command processor would read stay part of the name.
        self.write("u/a&b %OS%_test.mvo", 'print "in it"\n')
        self.assertRan(self.mivo("test", "u"), 0, "in it\nPASS  u\\a&b %OS%_test.mvo\n1 passed, 0 failed\n")

    # --- foreign blocks ---

    def test_foreign_blocks_of_windows_programs_are_checked_when_compiling(self):
        self.write("ok.mvo", KERNEL32_BLOCK + "Sleep(1, 0)\nprint GetCurrentProcessId() > 0\n")
        self.assertRan(self.mivo("run", "ok.mvo"), 0, "true\n")
        self.write("nodll.mvo", 'print 1\nffi "missing_library.dll" (\n    func Gone() int\n)\n')
        self.write("nofn.mvo", KERNEL32_BLOCK + 'ffi "kernel32.dll" (\n    func Nap(ms int) as NoSuchNap\n)\n')
        cases = [
            ("nodll.mvo", "error E0010 in nodll.mvo:2: ffi: file missing_library.dll not found\n"),
            ("nofn.mvo", "error E0020 in nofn.mvo:6: ffi: function NoSuchNap is not in kernel32.dll\n"),
        ]
        for source, line in cases:
            self.assertRan(self.mivo("build", source, "-o", "out.exe"), 1, line)
            self.assertRan(self.mivo("check", source), 1, line)
            # A Linux program looks its libraries up only when it runs.
            self.assertEqual(self.mivo("build", source, "-o", "out_linux").status, 0, source)

    def test_the_host_language_selects_indonesian_messages(self):
        self.write("nodll.mvo", 'ffi "missing_library.dll" (\n)\n')
        self.assertRan(self.mivo("check", "nodll.mvo", LC_ALL="id_ID.UTF-8"), 1,
                       "error E0010 di nodll.mvo:1: ffi: file missing_library.dll tidak ditemukan\n")

    # --- repl ---

    def test_repl_compiles_and_runs_each_entry(self):
        result = self.mivo("repl", stdin=b"be x = 5\nx * 2\n:quit\n")
        self.assertRan(result, 0, "Mivo REPL. :help for help, :quit to exit.\n> > 10\n> ")


def program_builds(root):
    """(folder, source, output) of every program with expected output under
    root, for each of its targets."""
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            stem = name[:-4]
            if not name.endswith(".mvo") or stem + ".out" not in files:
                continue
            targets = "linux windows"
            if stem + ".targets" in files:
                with open(os.path.join(folder, stem + ".targets")) as f:
                    targets = f.read()
            flat = os.path.relpath(os.path.join(folder, stem), root).replace(os.sep, "_")
            for target in targets.split():
                yield folder, name, flat + (".exe" if target == "windows" else "")


def install_copy(folder):
    """Copies the compiler with its library files into folder (whose name
    has a space, so every command quotes the compiler's path)."""
    source = os.path.dirname(os.path.abspath(MIVO_EXE))
    os.makedirs(folder)
    for name in ("mivo.exe", "prelude.mvo", "pustaka.mvo"):
        if os.path.exists(os.path.join(source, name)):
            shutil.copy(os.path.join(source, name), folder)
    shutil.copytree(os.path.join(source, "lib"), os.path.join(folder, "lib"))
    return os.path.join(folder, "mivo.exe")


def start_wine():
    """Starts a wine server that outlives each program by half a minute and
    ends by itself, with wine's own service processes. They are started
    here, away from the tests' pipes: a service holding a captured output
    open would make every command wait until it exits. A fresh prefix is
    also set up here, before any test's clock runs."""
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
    if os.path.exists(wineserver):
        subprocess.run([wineserver, "-p30"], env=environment(), timeout=60, **quiet)
    subprocess.run([WINE, "cmd", "/c", "exit"], env=environment(), timeout=300, **quiet)


def main():
    global MIVO_EXE, MIVO_LINUX
    parser = argparse.ArgumentParser()
    parser.add_argument("--mivo-exe", required=True)
    parser.add_argument("--mivo")
    args, rest = parser.parse_known_args()
    MIVO_EXE = os.path.abspath(args.mivo_exe)
    MIVO_LINUX = os.path.abspath(args.mivo) if args.mivo else None
    if WINE is None:
        print("wine not found")
        return 1
    start_wine()
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
