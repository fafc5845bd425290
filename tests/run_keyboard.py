#!/usr/bin/env python3
"""Keyboard programs in a real terminal: each program runs in a tmux pane,
keys are sent with send-keys and what it prints is read back with
capture-pane. The ELF runs natively, the PE under wine. After the program
ends, however it ends, the pane's terminal must be back in line mode with
echo (stty -a shows icanon and echo).

    python3 tests/run_keyboard.py --mivo build/mivo
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import run_sound
import support
from support import environment

MIVO = None
WINE = support.WINE
TMUX = shutil.which("tmux")
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "keyboard")
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")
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

# The flags are read once the program's processes are all gone: under wine
# its console process gives the terminal back a moment after the program.
WAIT_FOR_TERMINAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wait_for_terminal.py")
# The status goes to a file too: under wine the console process may still
# move the cursor as it gives the terminal back, writing over the line.
SCRIPT = """\
trap : INT
"$@"
status=$?
echo "$status" > status.txt
echo "status $status"
python3 %s $$
stty -a > stty.txt
echo finished
exec sleep 600
""" % WAIT_FOR_TERMINAL


def build(source, output):
    p = subprocess.run([MIVO, "build", source, "-o", output], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, env=environment())
    if p.returncode != 0:
        raise AssertionError("build failed: " + p.stdout.decode())


class Pane:
    """One program in its own tmux server and pane."""

    def __init__(self, folder, command, env=None):
        self.folder = folder
        self.env = env or environment()
        self.socket = "mivo_kb_%d_%d" % (os.getpid(), id(self))
        with open(os.path.join(folder, "run.sh"), "w") as f:
            f.write(SCRIPT)
        self.tmux("new-session", "-d", "-x", "100", "-y", "40", "-c", folder,
                  "sh run.sh " + " ".join(command))
        self.tty = self.tmux("display-message", "-p", "#{pane_tty}").strip()

    def tmux(self, *args):
        return subprocess.run([TMUX, "-L", self.socket, "-f", "/dev/null"] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env,
                              check=True).stdout.decode(errors="replace")

    def lines(self, history=True):
        text = self.tmux("capture-pane", "-p", "-J", *(["-S", "-"] if history else []))
        return [line.rstrip() for line in text.splitlines() if line.strip()]

    def wait_for(self, predicate, what, history=True):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            lines = self.lines(history)
            if predicate(lines):
                return lines
            time.sleep(0.05)
        raise AssertionError("gave up waiting for %s; the pane shows:\n%s" % (what, "\n".join(self.lines())))

    def wait_line(self, text, history=True):
        return self.wait_for(lambda lines: text in lines, repr(text), history)

    def wait_echo_off(self):
        """Waits until the pane's terminal no longer echoes typed keys. Wine's
        console host switches the terminal from its own reading thread, which
        may run after the program has shown its prompt; keys typed before that
        are echoed and held back by the terminal's line editing."""
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            flags = subprocess.run(["stty", "-a", "-F", self.tty], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT).stdout.decode().split()
            if "-echo" in flags:
                return
            time.sleep(0.05)
        raise AssertionError("the terminal still echoes; the pane shows:\n" + "\n".join(self.lines()))

    def send(self, key, literal=False):
        if literal:
            self.tmux("send-keys", "-l", key)
        else:
            self.tmux("send-keys", key)

    def finish(self):
        """Waits for the program to end; its exit status and the stty flags."""
        self.wait_line("finished")
        with open(os.path.join(self.folder, "status.txt")) as f:
            status = f.read()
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

    def start(self, fixture, source=None, env=None):
        name = fixture + (".exe" if self.target == "windows" else "")
        build(source or os.path.join(FIXTURES, fixture + ".mvo"), os.path.join(self.folder, name))
        command = [WINE, name] if self.target == "windows" else ["./" + name]
        pane = Pane(self.folder, command, env)
        self.panes.append(pane)
        return pane

    def start_keys(self):
        """The key-naming program, once it is ready and its keys are not shown."""
        pane = self.start("keys")
        pane.wait_line("ready")
        pane.wait_echo_off()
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
        pane = self.start_keys()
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
        pane = self.start_keys()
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
                pane = self.start_keys()
                self.press(pane, key)
                status, flags = pane.finish()
                if expected is not None:
                    self.assertEqual(status, expected)
                self.assert_restored(flags)

    def test_terminal_restored_after_ctrl_c(self):
        pane = self.start_keys()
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
        pane.wait_echo_off()
        pane.send("hidden", literal=True)
        pane.send("Enter")
        pane.wait_line("secret has 6 letters")
        pane.wait_for(lambda ls: any(l.startswith("shown:") for l in ls), "the second prompt")
        pane.send("plain", literal=True)
        pane.send("Enter")
        lines = pane.wait_line("shown was plain")
        self.assertNotIn("hidden", "\n".join(lines))
        self.assertIn("shown: plain", lines)
        self.assertEqual(self.press(pane, "z"), "z")
        pane.wait_for(lambda ls: any(l.startswith("again:") for l in ls), "the third prompt")
        pane.send("seen", literal=True)
        pane.send("Enter")
        lines = pane.wait_line("again was seen")
        self.assertIn("again: seen", lines)
        status, flags = pane.finish()
        self.assertEqual(status, 0)
        self.assert_restored(flags)


    def sound_environment(self, config):
        """The environment of a program whose ALSA default device is config."""
        os.makedirs(os.path.join(self.folder, "alsa"), exist_ok=True)
        with open(os.path.join(self.folder, "alsa", "asoundrc"), "w") as f:
            f.write(config)
        env = environment()
        env["XDG_CONFIG_HOME"] = self.folder
        return env

    def test_maze_example(self):
        # Silent, but every sound call runs: the default device takes samples and drops them.
        env = self.sound_environment("pcm.!default { type null }\n")
        pane = self.start("maze", os.path.join(EXAMPLES, "maze.mvo"), env)
        pane.wait_line("find the $ and the way out", history=False)
        pane.wait_echo_off()
        pane.send("Up")
        pane.wait_line("a wall", history=False)
        route = ["Down"] * 4 + ["Right"] * 4 + ["Up"] * 4 + ["Right"] * 4 + ["Left"] + ["Down"] * 2 + \
            ["Right"] + ["Down"] * 2
        for n, key in enumerate(route, 1):
            pane.send(key)
            pane.wait_for(lambda ls: any(l.startswith("moves: %d " % n) for l in ls), "move %d" % n, history=False)
        pane.send("Right")
        lines = pane.wait_line("out in 23 moves!", history=False)
        self.assertIn("#     #   @", lines)
        status, flags = pane.finish()
        self.assertEqual(status, 0)
        self.assert_restored(flags)

    def test_terminal_restored_while_a_sound_plays(self):
        # Both libraries leave a cleanup for the end: the terminal goes back
        # and the sound device is closed, whichever way the program ends.
        env = self.sound_environment("pcm.!default { type null }\n")
        for key, expected in [("q", 0), ("e", 3), ("x", 1)]:
            with self.subTest(way=key):
                pane = self.start("noisy", env=env)
                pane.wait_line("ready")
                pane.wait_echo_off()
                pane.send(key)
                status, flags = pane.finish()
                self.assertEqual(status, expected)
                self.assert_restored(flags)

    @unittest.skipUnless(run_sound.SOX, "sox not found")
    def test_piano_example(self):
        raw = os.path.join(self.folder, "out.raw")
        env = self.sound_environment(run_sound.CAPTURE % raw)
        pane = self.start("piano", os.path.join(EXAMPLES, "piano.mvo"), env)
        pane.wait_line("wave triangle")
        pane.wait_echo_off()
        pane.send("2")
        pane.wait_line("wave square")
        pane.send("h")
        pane.wait_line("A4")
        pane.send("q")
        pane.wait_line("bye")
        self.assertEqual(pane.finish()[0], 0)
        # The device is opened anew for every note, so the file holds the last one.
        self.assertLess(abs(run_sound.frequency(raw, 440) - 440), 9)
        s = run_sound.stat(raw)
        self.assertGreater(s["RMS amplitude"] / s["Maximum amplitude"], 0.9, "not a square wave")


class Linux(Keyboard, unittest.TestCase):
    target = "linux"

    def pane_flags(self, pane):
        """The stty flags of the pane's terminal, read from outside."""
        tty = pane.tmux("display-message", "-p", "#{pane_tty}").strip()
        return subprocess.run(["stty", "-a", "-F", tty], stdout=subprocess.PIPE, check=True).stdout.decode().split()

    def test_suspended_and_resumed(self):
        # Ctrl-Z in a shell with job control: the shell gets a normal
        # terminal, and after fg the program reads single keys again.
        build(os.path.join(FIXTURES, "keys.mvo"), os.path.join(self.folder, "keys"))
        pane = Pane(self.folder, ["bash", "--norc", "--noprofile", "--noediting", "-i"])
        self.panes.append(pane)
        # Typed before the shell shows its prompt, the command is echoed by
        # the terminal and the prompt lands on the program's first line.
        pane.wait_for(lambda lines: len(lines) > 0, "the shell's prompt")
        pane.send("./keys", literal=True)
        pane.send("Enter")
        pane.wait_line("ready")
        self.assertEqual(self.press(pane, "a"), "a")
        pane.send("C-z")
        pane.wait_for(lambda ls: any("Stopped" in l for l in ls), "the stopped job")
        self.assert_restored(self.pane_flags(pane))
        pane.send("fg", literal=True)
        pane.send("Enter")
        pane.wait_for(lambda ls: "-icanon" in self.pane_flags(pane), "key mode again")
        self.assertEqual(self.press(pane, "Up"), "up")
        pane.send("q")
        pane.wait_line("done")
        pane.send("exit", literal=True)
        pane.send("Enter")
        status, flags = pane.finish()
        self.assert_restored(flags)

    def ways_out(self):
        return super().ways_out() + [("q", 0)]


@unittest.skipUnless(WINE, "wine not found")
class Windows(Keyboard, unittest.TestCase):
    target = "windows"


if __name__ == "__main__":
    sys.exit(support.run_unittests(sys.modules[__name__], "tmux"))
