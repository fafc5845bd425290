#!/usr/bin/env python3
"""End-to-end tests of the compiler's commands: build, run, check and test,
the output-name rules, bad input, the written PE and ELF headers and the
message language. Each test works in a fresh temporary folder and compares
the exact output and exit status of the built compiler.

    python3 tests/run_driver.py --mivo build/mivo [unittest options]
"""
import argparse
import glob
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

import support

MIVO = None
TIMEOUT = 60
WINE = support.WINE
TMUX = shutil.which("tmux")
READELF = shutil.which("readelf")

CODE_BASE = 0x140001000
LINUX_ENTRY_STUB_START = bytes.fromhex("31 ED 48 89 25")
LINUX_ENTRY_STUB_LENGTH = 63
ENTRY_PROLOGUE = bytes.fromhex("55 48 89 E5 48 81 EC")
BUILTIN_SLOTS = 18
LINUX_SLOTS = 50
STACK_CHECK_SLOTS = 2

# Prints the count of its arguments, then each one in brackets.
ARGS_PROGRAM = """\
be words = args()
print len(words)
for w in words
    print "[" + w + "]"
"""

# Ends the program with status 7 before its last line.
EXIT7_PROGRAM = "print \"bye\"\nexit(7)\nprint \"not reached\"\n"

UNCAUGHT_PROGRAM = "be xs = [1, 2]\nprint \"before\"\nprint xs[5]\n"
UNCAUGHT_LINE = "error E0026 in prog.mvo:3: index 5 is outside the list (the list has 2 items)"


# A stand-in library whose one function gives a text.
GREET_LIBRARY = "func greet() string\n    return \"%s\"\n"


def align_up(x, a):
    return (x + a - 1) // a * a


# The compilers these tests install keep their library caches here, not in
# the user's cache folder.
CACHE_HOME = tempfile.mkdtemp(prefix="mivo_driver_cache_")


def environment(**extra):
    env = dict(os.environ)
    env.pop("LANG", None)
    env["WINEDEBUG"] = "-all"
    env["XDG_CACHE_HOME"] = CACHE_HOME
    env.update(extra)
    return env


class Result:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err

    @property
    def text(self):
        return self.out.decode("utf-8", "replace")


def execute(cmd, cwd, env=None, stdin=b""):
    p = subprocess.run(cmd, cwd=cwd, env=env or environment(), input=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    return Result(p.returncode, p.stdout, p.stderr)


def write(path, content):
    mode = "wb" if isinstance(content, bytes) else "w"
    with open(path, mode) as f:
        f.write(content)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def done_line(name, size, kind=", linux"):
    return "Done: %s (%d bytes%s)\n" % (name, size, kind)


def temporary_leftovers(pid):
    return [p for p in ("/tmp/mvorun_%d" % pid, "/tmp/mvochk_%d" % pid) if os.path.lexists(p)]


class DriverTest(unittest.TestCase):
    """A fresh folder per test, and helpers to run the compiler in it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mivo_driver_")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def source(self, name, content):
        write(self.path(name), content)
        return name

    def mivo(self, *args, compiler=None, cwd=None, env=None):
        r = execute([compiler or MIVO] + list(args), cwd or self.dir, env)
        self.assertEqual(r.err, b"", "nothing may go to standard error")
        self.assertGreaterEqual(r.status, 0, "the compiler was killed by a signal")
        return r

    def assertOutput(self, r, text, status):
        self.assertEqual((r.text, r.status), (text, status))

    def assertBuilt(self, r, name, kind=", linux"):
        size = os.path.getsize(self.path(name))
        self.assertOutput(r, done_line(name, size, kind), 0)

    def assertFailsCleanly(self, r, line, before):
        """One diagnostic line, status 1, and no new file in the folder."""
        if isinstance(line, str):
            self.assertEqual(r.text, line + "\n")
        else:
            self.assertRegex(r.text, line)
        self.assertEqual(r.out.count(b"\n"), 1, "exactly one line")
        self.assertEqual(r.status, 1)
        self.assertEqual(sorted(os.listdir(self.dir)), before, "no output file on error")

    def install(self, folder, files=("prelude.mvo", "pustaka.mvo"), libraries=()):
        """A compiler folder of its own: the compiler, the given library files
        from the build, and stand-in lib/ libraries (name -> source)."""
        home = self.path(folder)
        os.makedirs(os.path.join(home, "lib"))
        shutil.copy2(MIVO, home)
        built = os.path.dirname(os.path.abspath(MIVO))
        for name in files:
            if os.path.exists(os.path.join(built, name)):
                shutil.copy2(os.path.join(built, name), home)
        for name, text in libraries:
            write(os.path.join(home, "lib", name), text)
        return os.path.join(home, os.path.basename(MIVO))


class LibraryCacheTest(DriverTest):
    """The declared prelude and pustaka are kept in the user's cache folder;
    a damaged, foreign or planted cache file is never trusted."""

    def setUp(self):
        super().setUp()
        self.env = environment(XDG_CACHE_HOME=self.path("cache"))
        self.source("prog.mvo", UNCAUGHT_PROGRAM)

    def run_prog(self):
        # A kept program would spare the compile that these tests look at.
        for kept in glob.glob(self.path("cache", "mivo", "program-*.bin")):
            os.remove(kept)
        r = self.mivo("run", "prog.mvo", env=self.env)
        self.assertOutput(r, "before\n" + UNCAUGHT_LINE + "\n", 1)

    def cache_files(self):
        folder = self.path("cache", "mivo")
        return [os.path.join(folder, f) for f in sorted(os.listdir(folder)) if f.startswith("declared-")]

    def test_first_run_fills_the_cache_and_later_runs_use_it(self):
        self.run_prog()
        [entry] = self.cache_files()
        self.assertEqual(os.stat(self.path("cache", "mivo")).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(entry).st_mode & 0o777, 0o600)
        good = read(entry)
        self.run_prog()
        self.assertEqual(read(entry), good)

    def test_a_damaged_entry_is_ignored_and_rewritten(self):
        self.run_prog()
        [entry] = self.cache_files()
        good = read(entry)
        middle = len(good) // 2
        damages = {
            "empty": b"",
            "truncated": good[:middle],
            "one byte changed": good[:middle] + bytes([good[middle] ^ 0x20]) + good[middle + 1:],
            "one byte longer": good + b"\0",
            "garbage": bytes(random.Random(8).randrange(256) for _ in range(len(good))),
        }
        for name, damaged in damages.items():
            with self.subTest(name):
                write(entry, damaged)
                self.run_prog()
                self.assertEqual(read(entry), good)

    def test_an_entry_others_may_write_is_not_trusted(self):
        self.run_prog()
        [entry] = self.cache_files()
        good = read(entry)
        write(entry, good[:100])
        os.chmod(entry, 0o666)
        self.run_prog()
        self.assertEqual((read(entry), os.stat(entry).st_mode & 0o777), (good, 0o600))

    def test_a_planted_link_is_not_followed(self):
        self.run_prog()
        [entry] = self.cache_files()
        good = read(entry)
        target = self.path("elsewhere")
        write(target, good)
        os.remove(entry)
        os.symlink(target, entry)
        self.run_prog()
        self.assertFalse(os.path.islink(entry))
        self.assertEqual((read(entry), read(target)), (good, good))

    def test_a_folder_others_may_write_is_not_used(self):
        os.makedirs(self.path("cache", "mivo"))
        os.chmod(self.path("cache", "mivo"), 0o777)
        self.run_prog()
        self.assertEqual(os.listdir(self.path("cache", "mivo")), [])


class ProgramCacheTest(DriverTest):
    """A program run again unchanged is not compiled again: its kept bytes
    are used only while every file its compile read is the same, and a
    damaged, foreign or planted entry is never trusted."""

    def setUp(self):
        super().setUp()
        self.env = environment(XDG_CACHE_HOME=self.path("cache"))
        self.compiler = self.install("home", libraries=[("mvo_greet.mvo", GREET_LIBRARY % "halo")])
        self.source("prog.mvo", "lib mvo_greet\nprint greet()\nprint 1\n")

    def run_prog(self, expected="halo\n1\n", env=None):
        r = self.mivo("run", "prog.mvo", compiler=self.compiler, env=env or self.env)
        self.assertOutput(r, expected, 0)

    def entry(self):
        [entry] = glob.glob(self.path("cache", "mivo", "program-*.bin"))
        return entry

    def test_the_kept_program_is_the_one_a_build_writes(self):
        self.run_prog()
        self.assertEqual(os.stat(self.entry()).st_mode & 0o777, 0o600)
        self.mivo("build", "prog.mvo", "-o", "built", compiler=self.compiler, env=self.env)
        self.assertIn(read(self.path("built")), read(self.entry()))
        kept = read(self.entry())
        self.run_prog()
        self.assertEqual(read(self.entry()), kept)

    def test_any_change_to_what_the_compile_read_compiles_again(self):
        def upper_first_comment(old):
            return old.replace(b"# pustaka.mvo: the", b"# pustaka.mvo: THE", 1)
        # Each change keeps the file's size and modification time; the
        # pustaka's is in a comment, so only the kept entry shows it.
        changes = [
            ("the program", "prog.mvo", lambda old: old.replace(b"print 1", b"print 2"), "halo\n2\n"),
            ("a library", "home/lib/mvo_greet.mvo", lambda old: old.replace(b"halo", b"hola"), "hola\n1\n"),
            ("the pustaka", "home/pustaka.mvo", upper_first_comment, "halo\n1\n"),
        ]
        for name, file, change, expected in changes:
            with self.subTest(name):
                path = self.path(file)
                self.run_prog()
                kept = read(self.entry())
                before = os.stat(path)
                old = read(path)
                write(path, change(old))
                self.assertNotEqual(read(path), old)
                os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
                self.run_prog(expected)
                self.assertNotEqual(read(self.entry()), kept)
                write(path, old)
                os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
                self.run_prog()
                self.assertEqual(read(self.entry()), kept)

    def test_the_environment_it_read_is_part_of_it(self):
        self.run_prog()
        kept = read(self.entry())
        self.run_prog(env=environment(XDG_CACHE_HOME=self.path("cache"), MIVO_POISON_FREE="1"))
        self.assertNotEqual(read(self.entry()), kept)
        self.run_prog()
        self.assertEqual(read(self.entry()), kept)

    def test_a_damaged_or_forged_entry_is_ignored_and_rewritten(self):
        self.run_prog()
        good = read(self.entry())
        middle = len(good) // 2
        # A kept program that prints something else, in an entry that is
        # right in every other way, is a different program's entry.
        self.source("prog.mvo", "lib mvo_greet\nprint greet()\nprint 3\n")
        self.run_prog("halo\n3\n")
        other = read(self.entry())
        self.source("prog.mvo", "lib mvo_greet\nprint greet()\nprint 1\n")
        damages = {
            "empty": b"",
            "truncated": good[:middle],
            "one byte changed": good[:middle] + bytes([good[middle] ^ 0x20]) + good[middle + 1:],
            "one byte longer": good + b"\0",
            "another program's": other,
        }
        for name, damaged in damages.items():
            with self.subTest(name):
                write(self.entry(), damaged)
                self.run_prog()
                self.assertEqual(read(self.entry()), good)

    def test_an_entry_others_may_write_or_a_link_is_not_trusted(self):
        self.run_prog()
        entry = self.entry()
        good = read(entry)
        # The good entry of another program, planted where this one's goes.
        self.source("prog.mvo", "lib mvo_greet\nprint greet()\nprint 3\n")
        self.run_prog("halo\n3\n")
        planted = read(entry)
        self.source("prog.mvo", "lib mvo_greet\nprint greet()\nprint 1\n")
        self.run_prog()
        write(entry, planted)
        os.chmod(entry, 0o666)
        self.source("prog.mvo", "lib mvo_greet\nprint greet()\nprint 3\n")
        self.run_prog("halo\n3\n")
        self.assertEqual(os.stat(entry).st_mode & 0o777, 0o600)
        os.remove(entry)
        target = self.path("elsewhere")
        write(target, good)
        os.symlink(target, entry)
        self.source("prog.mvo", "lib mvo_greet\nprint greet()\nprint 1\n")
        self.run_prog()
        self.assertFalse(os.path.islink(entry))
        self.assertEqual(read(target), good)


class BuildTest(DriverTest):
    def test_done_line_reports_the_real_file_size(self):
        self.source("prog.mvo", "print 42\n")
        self.assertBuilt(self.mivo("build", "prog.mvo"), "prog")
        self.assertOutput(execute([self.path("prog")], self.dir), "42\n", 0)

    def test_output_names_and_targets(self):
        cases = [
            # source, arguments after it, expected output, expected format
            ("prog.mvo", [], "prog", "elf"),
            ("prog.mvol", [], "prog", "elf"),
            ("prog", [], "prog.out", "elf"),
            ("prog.mvo", ["-o", "out.exe"], "out.exe", "pe"),
            ("prog.mvo", ["-o", "OUT.EXE"], "OUT.EXE", "pe"),
            ("prog.mvo", ["-o", "x.exe.bak"], "x.exe.bak", "elf"),
            ("prog.mvo", ["-o", "out"], "out", "elf"),
            ("prog.mvo", ["-o", "prog.mvo"], "prog.mvo.out", "elf"),
            ("prog.mvo", ["extra"], "prog", "elf"),
            ("prog.mvo", ["-o"], "prog", "elf"),
        ]
        for source, rest, output, fmt in cases:
            for plain in (False, True):
                if plain and rest[:1] != ["-o"]:
                    continue
                words = [source, rest[1]] if plain and len(rest) == 2 else ["build", source] + rest
                with self.subTest(words=words):
                    for name in os.listdir(self.dir):
                        os.remove(self.path(name))
                    self.source(source, "print 42\n")
                    r = self.mivo(*words)
                    self.assertBuilt(r, output, "" if fmt == "pe" else ", linux")
                    magic = read(self.path(output))[:4]
                    self.assertEqual(magic[:2] == b"MZ", fmt == "pe")
                    self.assertEqual(magic == b"\x7fELF", fmt == "elf")
                    self.assertEqual(read(self.path(source)), b"print 42\n", "the source is untouched")
                    self.assertEqual(sorted(os.listdir(self.dir)), sorted({source, output}))

    def test_unwritable_output(self):
        self.source("prog.mvo", "print 1\n")
        os.makedirs(self.path("folder"))
        for output in ("folder", self.path("no", "such", "place")):
            with self.subTest(output=output):
                self.assertOutput(self.mivo("build", "prog.mvo", "-o", output), "mivo: cannot write %s\n" % output, 1)
        self.assertEqual(sorted(os.listdir(self.dir)), ["folder", "prog.mvo"])

    def test_a_failed_write_keeps_the_file_that_was_there(self):
        # A file-size limit makes the write fail the way a full disk does.
        def small_file_limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        self.source("old.mvo", "print \"old\"\n")
        self.source("big.mvo", "print len(\"%s\")\n" % ("x" * 20000))
        for output in ("prog", "prog.exe"):
            with self.subTest(output=output):
                self.mivo("build", "old.mvo", "-o", output)
                good = read(self.path(output))
                p = subprocess.run([MIVO, "build", "big.mvo", "-o", output], cwd=self.dir, env=environment(),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT,
                                   preexec_fn=small_file_limit, restore_signals=False)
                self.assertEqual((p.stdout.decode(), p.returncode), ("mivo: cannot write %s\n" % output, 1))
                self.assertEqual(read(self.path(output)), good)
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(["big.mvo", "old.mvo", output]))
                if output.endswith(".exe") and not WINE:
                    os.remove(self.path(output))
                    continue
                command = [WINE, self.path(output)] if output.endswith(".exe") else [self.path(output)]
                self.assertOutput(execute(command, self.dir), "old\n", 0)
                os.remove(self.path(output))

    def test_library_outside_the_static_list_gives_a_dynamic_image(self):
        mivo = self.install("home", libraries=[("mvo_thread.mvo", "# stand-in\n"),
                                               ("mvo_json.mvo", "# stand-in\n")])
        self.source("dyn.mvo", "lib mvo_thread\nprint \"dyn\"\n")
        self.source("stat.mvo", "lib mvo_json\nprint \"stat\"\n")
        self.assertBuilt(self.mivo("build", "dyn.mvo", compiler=mivo), "dyn", ", linux, dynamic")
        self.assertBuilt(self.mivo("build", "stat.mvo", compiler=mivo), "stat", ", linux")
        self.assertOutput(execute([self.path("dyn")], self.dir), "dyn\n", 0)
        self.assertOutput(execute([self.path("stat")], self.dir), "stat\n", 0)


class MissingFileTest(DriverTest):
    def test_missing_source_and_fall_through_forms(self):
        """The missing-file line stays; a command that lost its file, or a
        misspelt one, gets a second line saying so."""
        self.source("prog.mvo", "print 1\n")
        cases = [
            (["build", "nope.mvo"], "nope.mvo", None),
            (["build", "nope.mvo", "-o", "x.exe"], "nope.mvo", None),
            (["nope.mvo"], "nope.mvo", None),
            (["run", "nope.mvo", "a"], "nope.mvo", None),
            (["check", "nope.mvo"], "nope.mvo", None),
            (["debug", "nope.mvo"], "nope.mvo", None),
            (["run"], "run", "run needs a file: mivo run prog.mvo"),
            (["build"], "build", "build needs a file: mivo build prog.mvo"),
            (["check"], "check", "check needs a file: mivo check prog.mvo"),
            (["debug"], "debug", "debug needs a file: mivo debug prog.mvo"),
            (["check", "prog.mvo", "more"], "check", "check takes one file: mivo check prog.mvo"),
            (["repl", "prog.mvo"], "repl", "repl takes no file: mivo repl"),
            (["bulid", "prog.mvo"], "bulid", "did you mean build?"),
            (["rnu", "prog.mvo"], "rnu", "did you mean run?"),
            (["chek", "prog.mvo"], "chek", "did you mean check?"),
            (["tset"], "tset", "did you mean test?"),
            (["prog.mv"], "prog.mv", None),
            (["zzz"], "zzz", None),
            (["prog.mvo/"], "prog.mvo/", None),
            ([self.dir], self.dir, None),
        ]
        before = sorted(os.listdir(self.dir))
        for words, name, hint in cases:
            with self.subTest(words=words):
                r = self.mivo(*words)
                lines = "mivo: file %s not found\n" % name + ("mivo: %s\n" % hint if hint else "")
                self.assertOutput(r, lines, 1)
                self.assertEqual(sorted(os.listdir(self.dir)), before, "no output file on error")

    def test_hints_in_indonesian(self):
        env = environment(LANG="id_ID.UTF-8")
        self.assertOutput(self.mivo("bulid", "x.mvo", env=env),
                          "mivo: file bulid not found\nmivo: maksudnya build?\n", 1)
        self.assertOutput(self.mivo("run", env=env),
                          "mivo: file run not found\nmivo: run perlu nama berkas: mivo run prog.mvo\n", 1)

    def test_a_file_named_like_a_mistyped_command_is_built(self):
        self.source("bulid", "print 5\n")
        self.assertBuilt(self.mivo("bulid"), "bulid.out")


class CommandLineTest(DriverTest):
    def test_help_words_print_the_usage(self):
        for word in ("help", "--help", "-h"):
            with self.subTest(word=word):
                r = self.mivo(word)
                self.assertEqual(r.status, 0)
                self.assertTrue(r.text.startswith("usage: mivo COMMAND [arguments]\n"), r.text)
                for form in ("mivo run prog.mvo", "mivo build prog.mvo [-o out]", "mivo check prog.mvo",
                             "mivo test [paths...]", "mivo debug prog.mvo", "mivo run --trace prog.mvo",
                             "mivo repl", "mivo --version"):
                    self.assertIn(form, r.text)
                self.assertEqual(os.listdir(self.dir), [])
        r = self.mivo("--help", env=environment(LANG="id_ID.UTF-8"))
        self.assertTrue(r.text.startswith("pemakaian: mivo PERINTAH [argumen]\n"), r.text)
        self.assertIn("kompilasi lalu jalankan program", r.text)

    def test_version(self):
        r = self.mivo("--version")
        self.assertEqual(r.status, 0)
        self.assertRegex(r.text, r"^mivo \d+\.\d+\.\d+\n$")

    def test_a_file_named_help_is_still_built(self):
        self.source("help", "print 7\n")
        self.assertBuilt(self.mivo("help"), "help.out")
        self.assertOutput(execute([self.path("help.out")], self.dir), "7\n", 0)

    def test_a_source_that_is_not_text_is_one_line(self):
        self.source("prog.mvo", "print 1\n")
        self.mivo("build", "prog.mvo")
        self.source("nul.mvo", b"print 1\n\x00\x01\x02\n")
        line = "mivo: %s is not a Mivo source: it holds binary data (a built program runs by itself)\n"
        for words, name in ((["run", "prog"], "prog"), (["check", "prog"], "prog"), (["prog"], "prog"),
                            (["debug", "nul.mvo"], "nul.mvo")):
            with self.subTest(words=words):
                before = sorted(os.listdir(self.dir))
                self.assertOutput(self.mivo(*words), line % name, 1)
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_empty_standard_input_ends_the_loop_at_once(self):
        for words in ([], ["repl"]):
            with self.subTest(words=words):
                r = self.mivo(*words)
                self.assertOutput(r, "Mivo REPL. :help for help, :quit to exit.\n> \n", 0)


class RunTest(DriverTest):
    def test_arguments_pass_through_one_word_each(self):
        self.source("args.mvo", ARGS_PROGRAM)
        words = ["a", "b c", "", "it's", "$HOME", "x;y", "*", "a\tb", 'say "hi"', 'a"b', '"', "C:\\dir\\"]
        r = self.mivo("run", "args.mvo", *words)
        self.assertOutput(r, "%d\n" % len(words) + "".join("[%s]\n" % w for w in words), 0)

    def test_exit_status_is_the_programs(self):
        self.source("exit7.mvo", EXIT7_PROGRAM)
        self.source("prog.mvo", UNCAUGHT_PROGRAM)
        self.assertOutput(self.mivo("run", "exit7.mvo"), "bye\n", 7)
        self.assertOutput(self.mivo("run", "prog.mvo"), "before\n" + UNCAUGHT_LINE + "\n", 1)
        self.assertEqual(os.listdir(self.dir).count("prog"), 0, "run writes no named output")

    def test_a_crashing_program_ends_as_under_the_shell(self):
        self.source("crash.mvo", 'print "before"\nbe x = callp(0)\nprint "after"\n')
        r = execute([MIVO, "run", "crash.mvo"], self.dir, None)
        self.assertEqual((r.status, r.text, r.err), (128 + signal.SIGSEGV, "before\n", b"Segmentation fault\n"))

    def test_compile_error_creates_no_temporary(self):
        self.source("bad.mvo", "print 1\nx = 5\n")
        r = self.mivo("run", "bad.mvo")
        self.assertOutput(r, "error E0113 in bad.mvo:2: unknown command: x = 5\n", 1)

    def test_planted_temporary_names_are_not_followed(self):
        """The pid of `sh` is kept by the exec of the compiler, so the
        temporary name is known before the compiler starts."""
        self.source("prog.mvo", "print \"ran\"\n")
        victim = self.path("victim")
        write(victim, b"keep me")
        for command, expected in (("run", "ran\n"), ("check", "OK: prog.mvo has no errors\n")):
            with self.subTest(command=command):
                p = subprocess.Popen(["sh", "-c", 'read go; exec "$0" "$1" prog.mvo', MIVO, command],
                                     cwd=self.dir, env=environment(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                planted = "/tmp/%s_%d" % ("mvorun" if command == "run" else "mvochk", p.pid)
                try:
                    os.symlink(victim, planted)
                except FileExistsError:
                    p.kill()
                    self.skipTest("a stale " + planted + " is in the way")
                out, err = p.communicate(b"go\n", timeout=TIMEOUT)
                self.assertEqual((out.decode(), err, p.returncode), (expected, b"", 0))
                self.assertEqual(read(victim), b"keep me")
                self.assertEqual(temporary_leftovers(p.pid), [])

    def test_repl_does_not_follow_planted_names(self):
        """The REPL's source and executable names carry its pid too."""
        victim = self.path("victim")
        write(victim, b"keep me")
        p = subprocess.Popen(["sh", "-c", 'read go; exec "$0" repl', MIVO], cwd=self.dir, env=environment(),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        planted = ["/tmp/mivo_repl_%d%s" % (p.pid, ext) for ext in (".mvo", "")]
        try:
            for name in planted:
                os.symlink(victim, name)
        except FileExistsError:
            p.kill()
            self.skipTest("a stale REPL file is in the way")
        out, err = p.communicate(b"go\n1 + 2\n:quit\n", timeout=TIMEOUT)
        self.assertEqual((out.decode(), err, p.returncode),
                         ("Mivo REPL. :help for help, :quit to exit.\n> 3\n> ", b"", 0))
        self.assertEqual(read(victim), b"keep me")
        self.assertEqual([n for n in planted if os.path.lexists(n)], [])

    def test_run_and_check_leave_no_temporary_file(self):
        self.source("prog.mvo", "print 1\n")
        self.source("bad.mvo", "x = 5\n")
        for words in (["run", "prog.mvo"], ["run", "bad.mvo"], ["check", "prog.mvo"], ["check", "bad.mvo"]):
            with self.subTest(words=words):
                p = subprocess.Popen([MIVO] + words, cwd=self.dir, env=environment(),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                p.communicate(timeout=TIMEOUT)
                self.assertEqual(temporary_leftovers(p.pid), [])


class LoaderTest(DriverTest):
    def test_errors_of_a_dynamic_program_look_up_no_library(self):
        # The loader reports every library it is asked for; a failed dllFn is
        # asked again, but an error's message needs no system library.
        self.source("dyn.mvo", (
            "be xs = [1]\n"
            "for i in range(3)\n"
            "    try\n"
            "        print xs[5]\n"
            "    catch e\n"
            "        print e\n"
            "print dllFn(\"no_such_library.so\", \"f\") dllFn(\"no_such_library.so\", \"f\")\n"
            "print getpid() > 0\n"
            "print xs[7]\n"
            "ffi \"libc.so.6\" (\n"
            "    func getpid() int\n"
            ")\n"))
        self.assertBuilt(self.mivo("build", "dyn.mvo"), "dyn", ", linux, dynamic")
        r = execute([self.path("dyn")], self.dir, environment(LD_DEBUG="libs"))
        outside = "index %d is outside the list (the list has 1 items)"
        self.assertOutput(r, "\n".join([outside % 5] * 3) + "\n00\ntrue\n"
                          "error E0026 in dyn.mvo:9: " + outside % 7 + "\n", 1)
        asked = re.findall(r"find library=(\S+) ", r.err.decode())
        self.assertEqual([name for name in asked if name not in ("libc.so.6", "libdl.so.2")],
                         ["no_such_library.so"] * 2)


class CheckTest(DriverTest):
    def test_check_prints_ok_and_writes_nothing(self):
        self.source("prog.mvo", "print 1\n")
        before = sorted(os.listdir(self.dir))
        self.assertOutput(self.mivo("check", "prog.mvo"), "OK: prog.mvo has no errors\n", 0)
        self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_check_reports_the_compile_error(self):
        self.source("bad.mvo", "print 1\nx = 5\n")
        before = sorted(os.listdir(self.dir))
        self.assertFailsCleanly(self.mivo("check", "bad.mvo"),
                                "error E0113 in bad.mvo:2: unknown command: x = 5", before)


class TestCommandTest(DriverTest):
    def make_example_folder(self, folder):
        os.makedirs(self.path(folder, "test_dir"))
        write(self.path(folder, "test_a.mvo"), "print \"a ok\"\n")
        write(self.path(folder, "b_test.mvo"), "be xs = [1]\nprint xs[3]\n")
        write(self.path(folder, "util.mvo"), "print \"util must not run\"\n")
        write(self.path(folder, "test_dir", "test_inner.mvo"), "print \"inner must not run\"\n")

    def test_example_folder(self):
        self.make_example_folder("t")
        fail_line = "error E0026 in %s: index 3 is outside the list (the list has 1 items)\n"
        for cwd, words, prefix in ((self.path("t"), [], "./"), (self.dir, ["t"], "t/")):
            with self.subTest(words=words):
                r = self.mivo("test", *words, cwd=cwd)
                self.assertOutput(r, fail_line % (prefix + "b_test.mvo:2") +
                                  "FAIL  %sb_test.mvo\n" % prefix +
                                  "a ok\nPASS  %stest_a.mvo\n" % prefix +
                                  "1 passed, 1 failed\n", 1)

    def test_all_passing_and_explicit_files(self):
        self.make_example_folder("t")
        os.remove(self.path("t", "b_test.mvo"))
        self.assertOutput(self.mivo("test", "t"), "a ok\nPASS  t/test_a.mvo\n1 passed, 0 failed\n", 0)
        self.assertOutput(self.mivo("test", "t/util.mvo", "t"),
                          "util must not run\nPASS  t/util.mvo\na ok\nPASS  t/test_a.mvo\n"
                          "2 passed, 0 failed\n", 0)

    def test_names_are_data_to_the_shell(self):
        os.makedirs(self.path("it's a dir"))
        write(self.path("it's a dir", "it's_test.mvo"), "print \"q\"\n")
        write(self.path("it's a dir", "test_$(touch pwned).mvo"), "print \"r\"\n")
        self.assertOutput(self.mivo("test", "it's a dir"),
                          "q\nPASS  it's a dir/it's_test.mvo\nr\nPASS  it's a dir/test_$(touch pwned).mvo\n"
                          "2 passed, 0 failed\n", 0)
        self.assertFalse(os.path.exists(self.path("pwned")))

    def test_folder_without_test_files(self):
        os.makedirs(self.path("empty"))
        write(self.path("empty", "util.mvo"), "print 1\n")
        self.assertOutput(self.mivo("test", "empty"),
                          "0 passed, 0 failed\nmivo: no test files found (test_*.mvo or *_test.mvo)\n", 1)

    def test_missing_path(self):
        self.assertOutput(self.mivo("test", "nowhere"), "error E0319: listFiles: folder nowhere not found\n", 1)
        self.assertOutput(self.mivo("test", "nowhere", env=environment(LANG="id_ID.UTF-8")),
                          "error E0319: listFiles: folder nowhere tidak ditemukan\n", 1)


class BadInputTest(DriverTest):
    def test_blank_programs_build_and_print_nothing(self):
        for name, content in (("empty.mvo", b""), ("tabs.mvo", b"\t\t\t\n\t\n\t\t"),
                              ("blank.mvo", b"\n\r\n   \n# only a comment\n")):
            with self.subTest(name=name):
                self.source(name, content)
                self.assertBuilt(self.mivo("build", name, "-o", "out"), "out")
                self.assertOutput(execute([self.path("out")], self.dir), "", 0)

    def test_malformed_programs_give_one_line(self):
        TOO_DEEP = "Error %s baris 1: ekspresi terlalu dalam bertingkat"
        NOT_TEXT = "mivo: %s is not a Mivo source: it holds binary data (a built program runs by itself)"
        rng = random.Random(20240531)
        garbage = bytes(rng.randrange(256) for _ in range(4096))
        cases = [
            ("garbage.mvo", garbage, NOT_TEXT % "garbage.mvo"),
            ("nul.mvo", b"\0" * 64 + b"\n", NOT_TEXT % "nul.mvo"),
            ("latin1.mvo", b"print \"caf\xe9\"\n" + bytes(range(1, 32)).replace(b"\n", b"") + b"\n",
             re.compile(r"^error E\d{4,} in latin1\.mvo:2: ")),
            ("tab.mvo", b"print 1\n\tprint 2\n", "Error tab.mvo baris 2: pakai spasi untuk indentasi, bukan tab"),
            ("quote.mvo", b"print \"" + b"x" * 200000 + b"\n", "error E0031 in quote.mvo:1: quote \" is not closed"),
            ("parens.mvo", b"print " + b"(" * 100000 + b"1" + b")" * 100000 + b"\n", TOO_DEEP % "parens.mvo"),
            ("minus.mvo", b"print " + b"-" * 100000 + b"1\n", TOO_DEEP % "minus.mvo"),
            ("not.mvo", b"print " + b"not " * 100000 + b"true\n", TOO_DEEP % "not.mvo"),
        ]
        for name, content, line in cases:
            with self.subTest(name=name):
                self.source(name, content)
                before = sorted(os.listdir(self.dir))
                for words in (["build", name], ["run", name], ["check", name]):
                    self.assertFailsCleanly(self.mivo(*words), line, before)
                os.remove(self.path(name))

    def test_very_long_lines(self):
        long_text = "x" * 200000
        self.source("nested.mvo", "print " + "(" * 999 + "7" + ")" * 999 + "\n")
        self.assertOutput(self.mivo("run", "nested.mvo"), "7\n", 0)
        self.source("longprint.mvo", "print \"%s\"\n" % long_text)
        self.source("longlit.mvo", "be s = \"%s\"\nprint len(s)\n" % ("y" * 1000000))
        self.assertOutput(self.mivo("run", "longprint.mvo"), long_text + "\n", 0)
        self.assertOutput(self.mivo("run", "longlit.mvo"), "1000000\n", 0)
        self.assertBuilt(self.mivo("build", "longlit.mvo"), "longlit")

    def test_nesting_limits_hold_under_a_small_stack_limit(self):
        # The compiler runs on a stack of its own: the limit it was started
        # with (1 MiB here, where 200 nested inferences need more) changes nothing.
        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, resource.RLIM_INFINITY))
        lines = []
        for i in range(200):
            lines += ["func f%d(x)" % i, "    return f%d(x) + 1" % (i + 1)]
        self.source("deep.mvo", "\n".join(lines + ["func f200(x)", "    return x", "print f0(1)"]) + "\n")
        for command in ("run", "check", "build"):
            with self.subTest(command=command):
                p = subprocess.run([MIVO, command, "deep.mvo"], cwd=self.dir, env=environment(),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT,
                                   preexec_fn=small_stack)
                self.assertEqual((p.stdout.decode(), p.stderr, p.returncode),
                                 ("Error deep.mvo baris 400: inferensi tipe fungsi f200 terlalu dalam bertingkat\n",
                                  b"", 1))

    def test_missing_prelude(self):
        mivo = self.install("alone", files=())
        self.source("prog.mvo", "print 1\n")
        before = sorted(os.listdir(self.dir))
        home = os.path.dirname(mivo) + os.sep
        # The error names the file; a second line says how to get the library.
        lines = ("error E0134: readFile: file %sprelude.mvo not found or cannot be opened\n"
                 "mivo: the compiler's library (prelude.mvo, pustaka.mvo, lib/) is not beside it in %s: "
                 "install it with cmake --install, or copy mivo together with those files\n" % (home, home))
        for words in (["build", "prog.mvo"], ["run", "prog.mvo"], ["check", "prog.mvo"]):
            with self.subTest(words=words):
                self.assertOutput(self.mivo(*words, compiler=mivo), lines, 1)
                self.assertEqual(sorted(os.listdir(self.dir)), before, "no output file on error")

    def test_prelude_without_bool_text(self):
        mivo = self.install("partial")
        prelude = os.path.join(os.path.dirname(mivo), "prelude.mvo")
        text = read(prelude).decode()
        cut = re.sub(r"\nfunc boolStr\(.*\n(    .*\n|\n)*", "\n", text)
        self.assertNotEqual(cut, text)
        write(prelude, cut)
        self.source("prog.mvo", "print 1\n")
        before = sorted(os.listdir(self.dir))
        for words in (["build", "prog.mvo"], ["run", "prog.mvo"], ["check", "prog.mvo"]):
            with self.subTest(words=words):
                self.assertFailsCleanly(self.mivo(*words, compiler=mivo),
                                        "prelude.mvo tidak lengkap: fungsi boolStr tidak ada", before)


def read_elf(image):
    """The ELF header and program headers as dictionaries."""
    fields = struct.unpack_from("<4sBBB9xHHIQQQIHHHHHH", image, 0)
    names = ("magic class data version type machine version2 entry phoff shoff flags "
             "ehsize phentsize phnum shentsize shnum shstrndx").split()
    header = dict(zip(names, fields))
    segments = []
    for i in range(header["phnum"]):
        values = struct.unpack_from("<IIQQQQQQ", image, 64 + 56 * i)
        segments.append(dict(zip("type flags offset vaddr paddr filesz memsz align".split(), values)))
    return header, segments


class HeaderTest(DriverTest):
    def build(self, name, output, program="print \"halo\"\n", compiler=None):
        self.source(name, program)
        r = self.mivo("build", name, "-o", output, compiler=compiler)
        self.assertEqual(r.status, 0, r.text)
        return r, read(self.path(output))

    def linux_entry_position(self, image):
        code = image[4096:]
        at = code.find(LINUX_ENTRY_STUB_START)
        self.assertGreaterEqual(at, 0)
        self.assertEqual(code[at + LINUX_ENTRY_STUB_LENGTH:][:len(ENTRY_PROLOGUE)], ENTRY_PROLOGUE,
                         "the program entry code follows the Linux entry stub")
        return at, code

    def test_static_elf(self):
        r, image = self.build("prog.mvo", "prog")
        p = len(image) - 4096
        self.assertEqual(r.text, done_line("prog", 4096 + p))
        header, segments = read_elf(image)
        entry, code = self.linux_entry_position(image)
        d = align_up(p, 4096)
        g = d + 8 * (BUILTIN_SLOTS + LINUX_SLOTS + STACK_CHECK_SLOTS)
        self.assertEqual((header["magic"], header["class"], header["data"], header["version"]), (b"\x7fELF", 2, 1, 1))
        self.assertEqual((header["type"], header["machine"], header["version2"]), (2, 62, 1))
        self.assertEqual(header["entry"], CODE_BASE + entry)
        self.assertEqual((header["phoff"], header["shoff"], header["flags"], header["ehsize"]), (64, 0, 0, 64))
        self.assertEqual((header["phentsize"], header["phnum"], header["shentsize"], header["shnum"],
                          header["shstrndx"]), (56, 2, 64, 0, 0))
        self.assertEqual(segments, [
            dict(type=1, flags=5, offset=4096, vaddr=CODE_BASE, paddr=CODE_BASE, filesz=p, memsz=p, align=4096),
            dict(type=1, flags=6, offset=0, vaddr=CODE_BASE + d, paddr=CODE_BASE + d, filesz=0, memsz=g - d,
                 align=4096),
        ])
        self.assertEqual(image[176:4096], bytes(3920))
        # The entry stub saves rsp in global slot 20, D + 160.
        disp = struct.unpack_from("<i", code, entry + 5)[0]
        self.assertEqual(entry + 9 + disp, d + 8 * 20)
        self.assertOutput(execute([self.path("prog")], self.dir), "halo\n", 0)

        if READELF:
            shown = execute([READELF, "-lh", self.path("prog")], self.dir).text
            self.assertIn("EXEC (Executable file)", shown)
            self.assertRegex(shown, r"Entry point address:\s+0x%x\n" % (CODE_BASE + entry))
            loads = re.findall(r"LOAD\s+0x([0-9a-f]+) 0x([0-9a-f]+) 0x[0-9a-f]+\s+0x([0-9a-f]+) 0x([0-9a-f]+)",
                               shown)
            self.assertEqual([tuple(int(x, 16) for x in seg) for seg in loads],
                             [(4096, CODE_BASE, p, p), (0, CODE_BASE + d, 0, g - d)])

    def test_dynamic_elf(self):
        mivo = self.install("home", libraries=[("mvo_thread.mvo", "# stand-in\n")])
        r, image = self.build("dyn.mvo", "dyn", "lib mvo_thread\nprint \"halo\"\n", compiler=mivo)
        p = len(image) - 4096
        self.assertEqual(r.text, done_line("dyn", 4096 + p, ", linux, dynamic"))
        header, segments = read_elf(image)
        entry, _ = self.linux_entry_position(image)
        d = align_up(p, 4096)
        g = d + 8 * (BUILTIN_SLOTS + LINUX_SLOTS + STACK_CHECK_SLOTS)
        b = 0x140000000
        self.assertEqual((header["entry"], header["phnum"]), (CODE_BASE + entry, 5))
        self.assertEqual([(s["type"], s["flags"], s["offset"], s["vaddr"], s["filesz"], s["memsz"], s["align"])
                          for s in segments], [
            (3, 4, 344, b + 344, 28, 28, 1),
            (1, 7, 0, b, 4096 + p, 4096 + p, 4096),
            (1, 6, 0, CODE_BASE + d, 0, g - d, 4096),
            (2, 6, 584, b + 584, 176, 176, 8),
            (0x6474E551, 6, 0, 0, 0, 0, 16),
        ])
        self.assertEqual(image[344:372], b"/lib64/ld-linux-x86-64.so.2\0")
        self.assertEqual(image[376:416], b"\0libc.so.6\0libdl.so.2\0dlopen\0dlsym\0exit\0")
        for i, name_offset in enumerate((22, 29, 35)):
            symbol = struct.unpack_from("<IBBHQQ", image, 416 + 24 * (i + 1))
            self.assertEqual(symbol, (name_offset, 0x12, 0, 0, 0, 0))
            relocation = struct.unpack_from("<QQq", image, 512 + 24 * i)
            self.assertEqual(relocation, (CODE_BASE + 192 + 8 * (14 + i), ((i + 1) << 32) + 6, 0))
        self.assertOutput(execute([self.path("dyn")], self.dir), "halo\n", 0)
        if READELF:
            shown = execute([READELF, "-d", "-r", "--use-dynamic", self.path("dyn")], self.dir).text
            self.assertEqual(re.findall(r"Shared library: \[(.*)\]", shown), ["libc.so.6", "libdl.so.2"])
            self.assertIn("BIND_NOW", shown)
            # Without a hash table readelf cannot name the symbols; the
            # names are checked in the symbol table above.
            self.assertEqual(re.findall(r"^([0-9a-f]+)\s+[0-9a-f]+ R_X86_64_GLOB_DAT", shown, re.M),
                             ["%012x" % (CODE_BASE + 192 + 8 * k) for k in (14, 15, 16)])

    def test_pe(self):
        r, image = self.build("prog.mvo", "prog.exe")
        self.assertEqual(r.text, done_line("prog.exe", len(image), ""))
        u16 = lambda at: struct.unpack_from("<H", image, at)[0]
        u32 = lambda at: struct.unpack_from("<I", image, at)[0]
        u64 = lambda at: struct.unpack_from("<Q", image, at)[0]
        self.assertEqual((image[:2], u32(60), image[64:68]), (b"MZ", 64, b"PE\0\0"))
        self.assertEqual((u16(68), u16(70), u32(72), u16(84), u16(86)), (0x8664, 2, 1700000000, 240, 0x22))
        self.assertEqual((u16(88), image[90], u32(108), u64(112)), (0x20B, 1, 4096, 0x140000000))
        self.assertEqual((u32(120), u32(124), u16(128), u16(136)), (4096, 512, 6, 6))
        self.assertEqual((u32(148), u16(156), u16(158)), (512, 3, 0x8100))
        self.assertEqual((u64(160), u64(168), u64(176), u64(184)), (0x10000000, 0x1000, 0x100000, 0x1000))
        self.assertEqual((u32(196), u32(208), u32(212), u32(296), u32(300)), (16, 4096, 40, 4096 + 192, 112))
        self.assertEqual((image[328:336], image[368:376]), (b".text\0\0\0", b".data\0\0\0"))
        t, d = u32(344), u32(336)
        n = BUILTIN_SLOTS + STACK_CHECK_SLOTS
        self.assertEqual(t % 512, 0)
        self.assertEqual(d, align_up(t, 4096))
        self.assertEqual((u32(92), u32(340), u32(348), u32(364)), (t, 4096, 512, 0x60000020))
        self.assertEqual((u32(376), u32(380), u32(384), u32(388), u32(404)),
                         (8 * n, 4096 + d, 512, 512 + t, 0xC0000040))
        self.assertEqual(u32(144), 4096 + align_up(d + 8 * n, 4096))
        self.assertEqual(len(image), 512 + t + 512)
        entry = u32(104) - 4096
        self.assertEqual(image[512 + entry:][:len(ENTRY_PROLOGUE)], ENTRY_PROLOGUE,
                         "AddressOfEntryPoint is the program entry code")
        self.assertEqual(image[512 + 494:512 + 508], b"kernel32.dll\0\n")
        if WINE:
            self.assertOutput(execute([WINE, self.path("prog.exe")], self.dir), "halo\n", 0)
            self.build("uncaught.mvo", "uncaught.exe", UNCAUGHT_PROGRAM.replace("prog.mvo", "uncaught.mvo"))
            self.assertOutput(execute([WINE, self.path("uncaught.exe")], self.dir),
                              "before\n" + UNCAUGHT_LINE.replace("prog.mvo", "uncaught.mvo") + "\n", 1)
            self.build("exit7.mvo", "exit7.exe", EXIT7_PROGRAM)
            self.assertOutput(execute([WINE, self.path("exit7.exe")], self.dir), "bye\n", 7)



class DebugAndTraceTest(DriverTest):
    PROGRAM = ("be a = 5\nbe s = \"hi\"\nfunc twice(x int) int\n    return x * 2\n"
               "print twice(a)\nprint s\n")

    # Methods by their written names, arguments of every kind, the depth of
    # recursion, a default-parameter call, and depth after a throw.
    TRACED = """\
type Bank
    owner string
    total int
    func open(amount int) int
        be own.total = own.total + amount
        return own.total
func fact(n int) int
    if n <= 1
        return 1
    return n * fact(n - 1)
func greet(who string, times int = 2)
    print who
func fail(n int) int
    if n == 0
        throw "bottom"
    return fail(n - 1) + 1
func total(xs list int, names map int, on bool, f double) int
    return len(xs) + len(names)
be b = Bank("Ani", 0)
print b.open(5)
print fact(3)
greet("hi")
try
    fail(1)
catch e
    print e
print total(filled(30, 12), {"a": 1}, true, 1.5)
type Tally
    n int = 0
    init start int
        be own.n = start
print Tally(4).n
"""
    TRACE = """\
[trace] Bank.open(amount=5)  prog.mvo:4
5
[trace] fact(n=3)  prog.mvo:7
[trace]   fact(n=2)  prog.mvo:7
[trace]     fact(n=1)  prog.mvo:7
6
[trace] greet(who="hi", times=2)  prog.mvo:11
hi
[trace] fail(n=1)  prog.mvo:13
[trace]   fail(n=0)  prog.mvo:13
bottom
[trace] total(xs=[12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, ..., names={a: 1}, on=true, f=1.5)  prog.mvo:17
31
[trace] Tally.init(start=4)  prog.mvo:30
4
"""

    def test_trace_prints_each_user_function_entry(self):
        self.source("prog.mvo", self.PROGRAM)
        self.assertOutput(self.mivo("run", "--trace", "prog.mvo"), "[trace] twice(x=5)  prog.mvo:3\n10\nhi\n", 0)

    def test_trace_names_arguments_and_depth_on_both_targets(self):
        self.source("prog.mvo", self.TRACED)
        self.assertOutput(self.mivo("run", "--trace", "prog.mvo"), self.TRACE, 0)
        if WINE:
            self.mivo("build", "--trace", "prog.mvo", "-o", "prog.exe")
            r = execute([WINE, self.path("prog.exe")], self.dir)
            self.assertOutput(Result(r.status, r.out.replace(b"\r\n", b"\n"), r.err), self.TRACE, 0)

    def test_debugger_steps_shows_variables_and_stops_at_breakpoints(self):
        self.source("prog.mvo", self.PROGRAM)
        r = execute([MIVO, "debug", "prog.mvo"], self.dir, stdin=b"s\nb 6\nc\nv\nc\n")
        self.assertOutput(r, "[debug] prog.mvo:1\n-> be a = 5\n(debug) [debug] prog.mvo:2\n-> be s = \"hi\"\n"
                             "(debug) breakpoint at line 6\n(debug) 10\n[debug] prog.mvo:6\n-> print s\n"
                             "(debug) a=5\ns=\"hi\"\n(debug) hi\n", 0)

    def test_debugger_shows_collections_and_records(self):
        self.source("prog.mvo", """\
lib mvo_json
type Point
    x int
    y int
func show(ps list Point, tag string)
    print tag
be xs = [1, 2, 3]
be m = {"a": 1, "b": 2}
be p = Point(3, 4)
be long = filled(100, 7)
be j = parseJson("{\\"k\\": [1, 2]}")
show([p], "end")
""")
        stops = b"b 6\nb 12\nc\nv\nc\nv\nc\n"
        expected = ("[debug] prog.mvo:7\n-> be xs = [1, 2, 3]\n"
                    "(debug) breakpoint at line 6\n(debug) breakpoint at line 12\n"
                    "(debug) [debug] prog.mvo:12\n-> show([p], \"end\")\n"
                    "(debug) xs=[1, 2, 3]\nm={a: 1, b: 2}\np=Point{x: 3, y: 4}\n"
                    "long=[7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,...\n"
                    "j={\"k\":[1,2]}\n"
                    "(debug) [debug] prog.mvo:6\n-> print tag\n"
                    "(debug) tag=\"end\"\nps=[Point{x: 3, y: 4}]\n(debug) end\n")
        self.assertOutput(execute([MIVO, "debug", "prog.mvo"], self.dir, stdin=stops), expected, 0)

    def test_without_debug_mode_no_check_is_compiled(self):
        self.source("prog.mvo", self.PROGRAM)
        self.assertBuilt(self.mivo("build", "prog.mvo", "-o", "plain"), "plain")
        with open(self.path("plain"), "rb") as f:
            self.assertNotIn(b"(debug) ", f.read(), "the debugger is not linked in")


@unittest.skipUnless(TMUX, "needs tmux")
class ReplTerminalTest(DriverTest):
    """The REPL on a terminal: a tmux pane of its own, keys sent to it and the
    screen read back."""

    def setUp(self):
        super().setUp()
        # A server of its own per test: a killed one may still be going away.
        self.socket = "mivo_repl_%d_%s" % (os.getpid(), self._testMethodName)
        self.addCleanup(subprocess.run, [TMUX, "-L", self.socket, "kill-server"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.quitRepl)
        command = "%s repl; echo REPL-ENDED; sleep 60" % MIVO
        subprocess.run([TMUX, "-L", self.socket, "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "30",
                        "-c", self.dir, command], check=True, env=environment())
        self.waitFor("> ")

    def quitRepl(self):
        """Ends a REPL that a failed test left running, so that it removes
        its files (a killed one cannot)."""
        try:
            lines = self.screen()
        except subprocess.CalledProcessError:
            return  # no server: nothing runs
        if lines and lines[-1] == "REPL-ENDED":
            return
        self.keys("C-c", "C-u", ":quit", "Enter")
        for _ in range(100):
            lines = self.screen()
            if lines and lines[-1] == "REPL-ENDED":
                return
            subprocess.run(["sleep", "0.1"])

    def screen(self):
        out = subprocess.run([TMUX, "-L", self.socket, "capture-pane", "-p"], stdout=subprocess.PIPE, check=True)
        return [line.rstrip() for line in out.stdout.decode().splitlines() if line.strip()]

    def waitFor(self, *last_lines):
        """Waits until the last non-empty screen lines are last_lines; the
        line before a prompt tells a fresh prompt from the one before it."""
        tail = [line.rstrip() for line in last_lines]
        deadline = TIMEOUT
        while deadline > 0:
            lines = self.screen()
            if lines[-len(tail):] == tail:
                return lines
            subprocess.run(["sleep", "0.1"])
            deadline -= 0.1
        self.fail("the screen never ended with %r:\n%s" % (tail, "\n".join(self.screen())))

    def keys(self, *keys):
        subprocess.run([TMUX, "-L", self.socket, "send-keys"] + list(keys), check=True)

    def test_line_editing_history_and_the_end(self):
        self.keys("1 + 2", "Enter")
        self.waitFor("3", ">")
        self.keys("Up")
        self.waitFor("3", "> 1 + 2")
        self.keys("Left", "Left", "Left", "BSpace", "5", "Home", "print ", "C-e", " * 10", "Enter")
        self.waitFor("35", ">")
        self.keys("garbage", "C-c")
        self.waitFor("> garbage^C", ">")
        self.keys("be x = 4", "Enter")
        self.waitFor("> be x = 4", ">")
        self.keys("x", "C-a", "1 + ", "Enter")
        self.waitFor("5", ">")
        self.keys("C-d")
        lines = self.waitFor("REPL-ENDED")
        self.assertEqual(lines, ["Mivo REPL. :help for help, :quit to exit.", "> 1 + 2", "3",
                                 "> print 15+ 2 * 10", "35", "> garbage^C", "> be x = 4", "> 1 + x", "5",
                                 ">", "REPL-ENDED"])

    def waitForEntryProgram(self):
        """Waits until the REPL's entry runs as its own program
        (/tmp/mivo_repl_ + the REPL's pid), so that Ctrl-C reaches it."""
        out = subprocess.run([TMUX, "-L", self.socket, "display", "-p", "#{pane_pid}"], stdout=subprocess.PIPE,
                             check=True)
        shell = out.stdout.decode().strip()
        deadline = TIMEOUT
        while deadline > 0:
            with open("/proc/%s/task/%s/children" % (shell, shell)) as f:
                children = f.read().split()
            for repl in children:
                program = "/tmp/mivo_repl_" + repl
                for pid in filter(str.isdigit, os.listdir("/proc")):
                    try:
                        if os.readlink("/proc/%s/exe" % pid) == program:
                            return
                    except OSError:
                        pass
            subprocess.run(["sleep", "0.1"])
            deadline -= 0.1
        self.fail("the entry's program never started")

    def test_ctrl_c_stops_a_looping_entry_and_typed_ahead_lines_are_kept(self):
        self.keys("loop true", "Enter", "    be x = 1", "Enter", "Enter")
        self.waitForEntryProgram()
        self.keys("C-c")
        self.waitFor("^C", ">")
        self.keys("1 + 2", "Enter")
        self.waitFor("3", ">")
        self.keys("C-d")
        lines = self.waitFor("REPL-ENDED")
        self.assertEqual(lines, ["Mivo REPL. :help for help, :quit to exit.", "> loop true", ".     be x = 1",
                                 ".", "^C", "> 1 + 2", "3", ">", "REPL-ENDED"])


class LanguageTest(DriverTest):
    INDONESIAN_HOST = environment(LANG="id_ID.UTF-8")
    ENGLISH_ERROR = "error E0113 in prog.mvo:3: unknown command: x = 5\n"
    INDONESIAN_ERROR = "error E0113 di prog.mvo:3: perintah tidak dikenal: x = 5\n"

    def test_errlang_lines(self):
        ENGLISH_ERROR, INDONESIAN_ERROR = self.ENGLISH_ERROR, self.INDONESIAN_ERROR
        cases = [
            # first line, host LANG, expected compile error, compiled setting
            ("errlang = en", "id_ID.UTF-8", ENGLISH_ERROR, 2),
            ("errlang=en", "id_ID.UTF-8", ENGLISH_ERROR, 2),
            ("errlang id", None, INDONESIAN_ERROR, 1),
            ("errlang = id  # trailing comment", None, INDONESIAN_ERROR, 1),
            ("errlang = fr", "id_ID.UTF-8", INDONESIAN_ERROR, 0),
            ("errlang = fr", None, ENGLISH_ERROR, 0),
            ("errlanguage = id", None, ENGLISH_ERROR, 0),
            ("# errlang id", None, ENGLISH_ERROR, 0),
            ("print 0", "id_ID.UTF-8", INDONESIAN_ERROR, 0),
            ("print 0", "en_US.UTF-8", ENGLISH_ERROR, 0),
        ]
        for first, lang, error, setting in cases:
            with self.subTest(first=first, lang=lang):
                env = environment(LANG=lang) if lang else environment()
                self.source("prog.mvo", first + "\nprint 1\nx = 5\n")
                self.assertOutput(self.mivo("build", "prog.mvo", env=env), error, 1)
                self.source("prog.mvo", first + "\nprint _gget(15)\n")
                r = self.mivo("run", "prog.mvo", env=env)
                self.assertOutput(r, ("0\n" if first == "print 0" else "") + "%d\n" % setting, 0)

    def test_run_time_errors_follow_errlang(self):
        program = UNCAUGHT_PROGRAM.replace("be xs", "errlang = en\nbe xs")
        self.source("prog.mvo", program)
        english = "before\n" + UNCAUGHT_LINE.replace(":3:", ":4:") + "\n"
        self.assertOutput(self.mivo("run", "prog.mvo", env=self.INDONESIAN_HOST), english, 1)
        self.source("prog.mvo", program.replace("errlang = en", "errlang id"))
        self.assertOutput(self.mivo("run", "prog.mvo"),
                          "before\nerror E0026 di prog.mvo:4: index 5 di luar list (isi list ada 2)\n", 1)


class DatabaseLibraryTest(DriverTest):
    PROGRAM = 'lib mvo_db\nbe db = dbOpen(":memory:")\nprint dbValue(db, "SELECT 1 + 2")\n'
    MISSING = ("error in prog.mvo:2: sqlite: no SQLite library: put sqlite3.dll beside the program "
               "(Windows 10 and later also have winsqlite3.dll)\n")

    @unittest.skipUnless(WINE, "wine is missing")
    def test_windows_program_loads_sqlite_only_from_its_own_folder(self):
        dll = os.path.join(os.path.dirname(MIVO), "sqlite3.dll")
        if not os.path.exists(dll):
            self.skipTest("sqlite3.dll is not built (tests/build_sqlite_dll.sh)")
        os.makedirs(self.path("app"))
        os.makedirs(self.path("work"))
        self.source("prog.mvo", self.PROGRAM)
        self.assertEqual(self.mivo("build", "prog.mvo", "-o", "app/prog.exe").status, 0)
        # A DLL in the current folder is not the program's.
        shutil.copy(dll, self.path("work"))
        run = lambda: execute([WINE, self.path("app", "prog.exe")], self.path("work"))
        r = run()
        self.assertEqual((r.text.replace("\r\n", "\n"), r.status), (self.MISSING, 1))
        shutil.copy(dll, self.path("app"))
        r = run()
        self.assertEqual((r.text.replace("\r\n", "\n"), r.status), ("3\n", 0))


def main():
    global MIVO
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--mivo", required=True)
    args, rest = parser.parse_known_args()
    MIVO = os.path.abspath(args.mivo)
    try:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)
    finally:
        shutil.rmtree(CACHE_HOME, ignore_errors=True)


if __name__ == "__main__":
    main()
