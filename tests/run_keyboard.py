#!/usr/bin/env python3
"""Keyboard programs in a real terminal: each program runs in a tmux pane,
keys are sent with send-keys and what it prints is read back with
capture-pane. The ELF runs natively, the PE under wine. After the program
ends, however it ends, the pane's terminal must be back in line mode with
echo (stty -a shows icanon and echo).

    python3 tests/run_keyboard.py --mivo build/mivo
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

MIVO = None
WINE = shutil.which("wine")
TMUX = shutil.which("tmux")
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "keyboard")
# How long to wait for a program to show something before giving up (not
# a measurement: a slow machine only makes the test slower).
PATIENCE = 60

# (tmux key, name the program reports). Keys are sent one at a time, each
# after the previous one was reported, so Esc is never taken for the start
# of a sequence.
KEY_NAMES = [
    ("a", "a"), ("A", "A"), ("7", "7"), ("?", "?"),
    ("Up", "up"), ("Down", "down"), ("Left", "left"), ("Right", "right"),
    ("Enter", "enter"), ("Escape", "esc"), ("BSpace", "backspace"),
    ("Tab", "tab"), ("Space", "space"), ("DC", "delete"), ("IC", "insert"),
    ("PPage", "pageup"), ("NPage", "pagedown"), ("C-a", "ctrl+a"),
    ("Home", "home"), ("End", "end"),
] + [("F%d" % i, "f%d" % i) for i in range(1, 13)]

# Wine's console does not read the Home and End sequences tmux sends; these
# are what other terminals send for them.
WINE_LITERAL = {"Home": "\x1b[H", "End": "\x1b[F"}

SCRIPT = """\
trap : INT
"$@"
echo "status $?"
stty -a > stty.txt
echo finished
exec sleep 600
"""


def build(source, output):
    p = subprocess.run([MIVO, "build", source, "-o", output], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, env=environment())
    if p.returncode != 0:
        raise AssertionError("build failed: " + p.stdout.decode())


def environment():
    env = dict(os.environ)
    env.pop("LANG", None)
    env["WINEDEBUG"] = "-all"
    return env


class Pane:
    """One program in its own tmux server and pane."""

    def __init__(self, folder, command):
        self.folder = folder
        self.socket = "mivo_kb_%d_%d" % (os.getpid(), id(self))
        with open(os.path.join(folder, "run.sh"), "w") as f:
            f.write(SCRIPT)
        self.tmux("new-session", "-d", "-x", "100", "-y", "40", "-c", folder,
                  "sh run.sh " + " ".join(command))

    def tmux(self, *args):
        return subprocess.run([TMUX, "-L", self.socket, "-f", "/dev/null"] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment(),
                              check=True).stdout.decode(errors="replace")

    def lines(self):
        text = self.tmux("capture-pane", "-p", "-J", "-S", "-")
        return [line.rstrip() for line in text.splitlines() if line.strip()]

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            lines = self.lines()
            if predicate(lines):
                return lines
            time.sleep(0.05)
        raise AssertionError("gave up waiting for %s; the pane shows:\n%s" % (what, "\n".join(self.lines())))

    def wait_line(self, text):
        return self.wait_for(lambda lines: text in lines, repr(text))

    def send(self, key, literal=False):
        if literal:
            self.tmux("send-keys", "-l", key)
        else:
            self.tmux("send-keys", key)

    def finish(self):
        """Waits for the program to end; its exit status and the stty flags."""
        lines = self.wait_line("finished")
        status = [l for l in lines if l.startswith("status ")][-1].split()[1]
        with open(os.path.join(self.folder, "stty.txt")) as f:
            flags = f.read().split()
        return int(status), flags

    def close(self):
        subprocess.run([TMUX, "-L", self.socket, "kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


class Keyboard:
    """The tests for one target; subclasses say how a program is started."""
    target = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mivo_keyboard_")
        self.panes = []

    def tearDown(self):
        for p in self.panes:
            p.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, fixture):
        name = fixture + (".exe" if self.target == "windows" else "")
        build(os.path.join(FIXTURES, fixture + ".mvo"), os.path.join(self.folder, name))
        command = [WINE, name] if self.target == "windows" else ["./" + name]
        pane = Pane(self.folder, command)
        self.panes.append(pane)
        return pane

    def key_count(self, lines):
        return len([l for l in lines if l.startswith("key ")])

    def press(self, pane, key, literal=False):
        """Sends one key and gives the name the program reported for it."""
        before = self.key_count(pane.lines())
        pane.send(key, literal)
        lines = pane.wait_for(lambda ls: self.key_count(ls) > before, "the name of " + key)
        return [l for l in lines if l.startswith("key ")][before][4:]

    def assert_restored(self, flags):
        wanted = ("icanon", "echo", "isig", "icrnl", "ixon")
        left = [f for f in flags if f.lstrip("-") in wanted]
        self.assertEqual(sorted(left), sorted(wanted), "the terminal was left so")

    def test_key_names(self):
        pane = self.start("keys")
        pane.wait_line("ready")
        got = []
        for key, name in KEY_NAMES:
            if self.target == "windows" and key in WINE_LITERAL:
                got.append((key, self.press(pane, WINE_LITERAL[key], literal=True)))
            else:
                got.append((key, self.press(pane, key)))
        self.assertEqual(got, [(key, name) for key, name in KEY_NAMES])
        pane.send("q")
        status, flags = pane.finish()
        self.assertEqual(status, 0)
        self.assert_restored(flags)

    def test_polling_read(self):
        pane = self.start("keys")
        pane.wait_line("ready")
        self.assertEqual(self.press(pane, "p"), "p")
        pane.send("Left")
        pane.wait_line("polled left")
        pane.send("q")
        self.assertEqual(pane.finish()[0], 0)

    def ways_out(self):
        """(key that ends the program, expected exit status or None)."""
        return [("x", 1), ("e", 3)]

    def test_terminal_restored_on_every_way_out(self):
        for key, expected in self.ways_out():
            with self.subTest(way=key):
                pane = self.start("keys")
                pane.wait_line("ready")
                self.press(pane, key)
                status, flags = pane.finish()
                if expected is not None:
                    self.assertEqual(status, expected)
                self.assert_restored(flags)

    def test_terminal_restored_after_ctrl_c(self):
        pane = self.start("keys")
        pane.wait_line("ready")
        self.press(pane, "b")
        pane.wait_line("busy")
        pane.send("C-c")
        status, flags = pane.finish()
        if self.target == "linux":
            self.assertEqual(status, 130)  # ended by the interrupt signal itself
        self.assert_restored(flags)

    def test_echo_off(self):
        pane = self.start("echo")
        pane.wait_for(lambda ls: any(l.startswith("secret:") for l in ls), "the first prompt")
        pane.send("hidden", literal=True)
        pane.send("Enter")
        pane.wait_line("secret has 6 letters")
        pane.wait_for(lambda ls: any(l.startswith("shown:") for l in ls), "the second prompt")
        pane.send("plain", literal=True)
        pane.send("Enter")
        lines = pane.wait_line("shown was plain")
        self.assertNotIn("hidden", "\n".join(lines))
        self.assertIn("shown: plain", lines)
        status, flags = pane.finish()
        self.assertEqual(status, 0)
        self.assert_restored(flags)


class Linux(Keyboard, unittest.TestCase):
    target = "linux"

    def ways_out(self):
        return super().ways_out() + [("q", 0)]


@unittest.skipUnless(WINE, "wine not found")
class Windows(Keyboard, unittest.TestCase):
    target = "windows"


def main():
    global MIVO
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    a, rest = ap.parse_known_args()
    MIVO = os.path.abspath(a.mivo)
    if not TMUX:
        print("run_keyboard: tmux not found, skipped")
        return 0
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
