#!/usr/bin/env python3
"""Window programs as a person sees them: each program runs under its own
Xvfb display, is driven with xdotool (clicks, typing, keys, drags), and its
screenshots are compared with the expected colours at known pixels. The
same scenario runs the Linux program natively and the Windows program under
wine. Closing the window the way a window manager does (WM_DELETE_WINDOW)
must end the program with status 0 and the output it printed.

Waits poll until the expected state appears; the timeout only bounds a
failing run.
"""
import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

import support
import wine_prefix

SKIP = 77
WIDTH, HEIGHT = 640, 480
PATIENCE = 60  # seconds before a wait gives up

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class Failure(Exception):
    pass


def hexcolour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


class Display:
    """An Xvfb server on a display number it picks itself."""

    def __init__(self, wineprefix):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT), "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    raise Failure("Xvfb did not start")
                number += chunk
        self.name = ":" + number.decode().strip()
        # A wine prefix of its own: a wine server already running for
        # another display would own the desktop window.
        # A sound device that takes samples and drops them: the games' sound
        # calls run, silently, on every machine.
        alsa = os.path.join(os.path.dirname(wineprefix), "alsa")
        os.makedirs(alsa, exist_ok=True)
        with open(os.path.join(alsa, "asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\n")
        self.env = dict(os.environ, DISPLAY=self.name, WINEDEBUG="-all", WINEPREFIX=wineprefix,
                        XDG_CONFIG_HOME=os.path.dirname(alsa))
        self.env.pop("LANG", None)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()

    def tool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()

    def screenshot(self):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=self.env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        if len(data) != WIDTH * HEIGHT * 3:
            raise Failure("screenshot of %d bytes" % len(data))
        return data

    def save(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, stderr=subprocess.DEVNULL)

    def close_window(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = x.XOpenDisplay(self.name.encode())
        event = (ctypes.c_char * 192)()
        ctypes.c_int.from_buffer(event, 0).value = 33  # ClientMessage
        ctypes.c_ulong.from_buffer(event, 32).value = window
        ctypes.c_ulong.from_buffer(event, 40).value = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        ctypes.c_int.from_buffer(event, 48).value = 32
        ctypes.c_long.from_buffer(event, 56).value = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(d, window, 0, 0, event)
        x.XFlush(d)
        x.XCloseDisplay(d)


class Run:
    """One running window program: its window, its output, its pixels."""

    def __init__(self, display, exe, wine, title, workdir, folder, keep=None):
        self.display = display
        self.keep = keep  # where to save the last screenshot
        self.out_path = os.path.join(workdir, os.path.basename(exe) + ".out")
        self.out = open(self.out_path, "wb")
        cmd = [wine, exe] if wine else [exe]
        # wine reports on standard error; the program prints to standard output
        self.proc = subprocess.Popen(cmd, cwd=folder, env=display.env, stdout=self.out,
                                     stderr=subprocess.DEVNULL)
        self.window = self.until(lambda: self.find(title), "a window named " + title)

    @property
    def origin(self):
        """Where the window is now: wine may still move it after it appeared."""
        return self.until(self.geometry, "the window's place")

    def find(self, title):
        if self.proc.poll() is not None:
            raise Failure("the program ended with status %d:\n%s" % (self.proc.returncode, self.output()))
        try:
            # only a mapped window has its place and its pixels on the screen
            ids = self.display.tool("search", "--onlyvisible", "--name", "^" + title + "$").split()
        except subprocess.CalledProcessError:
            return None
        return int(ids[0]) if ids else None

    def geometry(self):
        text = self.display.tool("getwindowgeometry", self.window)
        for line in text.splitlines():
            if "Position:" in line:
                x, y = line.split()[1].split(",")
                return int(x), int(y)
        return None

    def until(self, probe, what):
        deadline = time.monotonic() + PATIENCE
        while True:
            value = probe()
            if value:
                return value
            if time.monotonic() > deadline:
                raise Failure("gave up waiting for " + what)
            time.sleep(0.1)

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace").replace("\r\n", "\n")

    # --- the person's side, in window coordinates
    def click(self, x, y, button=1):
        ox, oy = self.origin
        self.display.tool("mousemove", ox + x, oy + y, "click", button)

    def drag(self, points):
        ox, oy = self.origin
        self.display.tool("mousemove", ox + points[0][0], oy + points[0][1], "mousedown", 1)
        for x, y in points[1:]:
            self.display.tool("mousemove", ox + x, oy + y)
            time.sleep(0.05)
        self.display.tool("mouseup", 1)

    def hover(self):
        ox, oy = self.origin
        self.display.tool("mousemove", ox + 2, oy + 2)

    def key(self, *names):
        self.display.tool("key", *names)

    def type(self, text):
        self.display.tool("type", text)

    def pixel(self, shot, x, y, origin=None):
        ox, oy = origin or self.origin
        at = ((oy + y) * WIDTH + ox + x) * 3
        return tuple(shot[at:at + 3])

    def wait_pixels(self, checks, what, before=None):
        """Waits until every (x, y, "#rrggbb" or "!#rrggbb") check holds;
        `before` runs ahead of each look."""
        def holds():
            if before:
                before()
            shot = self.display.screenshot()
            origin = self.origin
            for x, y, colour in checks:
                want = colour.lstrip("!")
                same = self.pixel(shot, x, y, origin) == hexcolour(want)
                if same == colour.startswith("!"):
                    return False
            return True
        try:
            self.until(holds, what)
        except Failure:
            shot = self.display.screenshot()
            seen = ", ".join("(%d,%d)=#%02x%02x%02x" % ((x, y) + self.pixel(shot, x, y)) for x, y, _ in checks)
            raise Failure("%s: expected %s, saw %s" % (what, checks, seen))

    def wait_colour_in(self, box, colour, what):
        """Waits until some pixel inside box (x0, y0, x1, y1) has the colour."""
        x0, y0, x1, y1 = box
        want = hexcolour(colour)
        def seen():
            shot = self.display.screenshot()
            origin = self.origin
            return any(self.pixel(shot, x, y, origin) == want for y in range(y0, y1) for x in range(x0, x1))
        self.until(seen, what)

    def wait_output(self, text):
        self.until(lambda: text in self.output(), "output " + repr(text))

    def finish(self, last=True):
        """Closes the window; after the last one the program must end normally."""
        if self.keep:
            self.display.save(self.keep)
        self.display.close_window(self.window)
        if not last:
            return None
        try:
            code = self.proc.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.stop()
            raise Failure("the program did not end when its window was closed")
        self.out.close()
        if code != 0:
            raise Failure("the program ended with status %d:\n%s" % (code, self.output()))
        return self.output()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


# ---------------------------------------------------------------- scenarios

BG, RED, WHITE, BLACK, YELLOW, BLUE, GREEN, HIGHLIGHT = (
    "#123456", "#ff0000", "#ffffff", "#000000", "#ffff00", "#0000ff", "#00ff00", "#3399ff")


def widgets(run):
    # The template, its styles and the drawing after newWindow.
    run.wait_pixels([(5, 235, BG), (12, 42, RED), (215, 25, BLUE), (270, 40, GREEN), (12, 100, WHITE),
                     (84, 10, YELLOW), (302, 152, "#ff00ff"), (318, 168, "#00ffff"), (309, 152, "#ff00ff"),
                     (311, 161, "#00ffff")], "the first frame")
    # The system's font differs between systems: its colour shows in the label's place.
    run.wait_colour_in((175, 204, 260, 236), "#ff8800", "the label in the system font")
    # Pressed on the button but released elsewhere: no click.
    run.drag([(20, 50), (60, 120), (160, 230)])
    run.click(20, 50)
    run.wait_output("skor 1 nama  setuju false buah apel warna  kota \n")
    # The label is refreshed from the global: "0" has its top left lit, "1" not.
    run.wait_pixels([(84, 10, "!" + YELLOW), (86, 10, YELLOW)], "the label showing 1")
    run.hover()
    run.key("q")
    run.key("Left")
    run.wait_output("key q\nkey Left\n")
    run.click(20, 100)
    run.type("Budi")
    run.wait_pixels([(14, 94, BLACK)], "the typed B")
    run.click(15, 135)
    run.wait_pixels([(18, 138, BLACK)], "the ticked box")
    run.click(180, 100)
    run.wait_pixels([(172, 148, WHITE), (172, 160, WHITE)], "the open drop-down")
    run.click(180, 148)
    run.click(180, 186)
    run.wait_pixels([(285, 186, HIGHLIGHT)], "the chosen row")
    # Two of four rows show; the wheel scrolls by one, then the second row is Medan.
    run.click(20, 180, button=5)
    run.click(140, 200)
    run.wait_pixels([(145, 200, HIGHLIGHT), (145, 178, WHITE)], "the chosen row after scrolling")
    run.click(20, 50)
    run.wait_output("skor 2 nama Budi setuju true buah jeruk warna biru kota Medan\n")
    # The handler emptied the global, so the field is empty again.
    run.wait_pixels([(14, 94, WHITE)], "the emptied field")
    out = run.finish()
    expect = ("skor 1 nama  setuju false buah apel warna  kota \nkey q\nkey Left\n"
              "skor 2 nama Budi setuju true buah jeruk warna biru kota Medan\n")
    if out != expect:
        raise Failure("output:\n" + out)


def calculator(run):
    run.wait_pixels([(155, 215, "#ffa500"), (12, 12, WHITE)], "the buttons and the field")
    for x, y in [(35, 80), (215, 230), (95, 130), (155, 230)]:  # 7 + 5 =
        run.click(x, y)
    run.wait_output("7+5 = 12\n")
    run.click(35, 230)  # C
    run.click(100, 25)
    run.type("9*3")
    run.click(155, 230)
    run.wait_output("9*3 = 27\n")
    run.click(215, 80)  # /
    run.click(95, 210)  # 0
    run.click(155, 230)
    run.wait_output("27/0 = error\n")
    out = run.finish()
    if out != "7+5 = 12\n9*3 = 27\n27/0 = error\n":
        raise Failure("output:\n" + out)


def drawing(run):
    run.wait_pixels([(100, 100, WHITE), (100, 200, WHITE)], "the white canvas")
    run.drag([(50, 100), (80, 100), (120, 100), (150, 100)])
    run.wait_pixels([(100, 100, BLACK), (60, 100, BLACK), (100, 110, WHITE)], "the black stroke")
    run.click(125, 20)  # Merah
    run.drag([(50, 200), (80, 200), (120, 200), (150, 200)])
    run.wait_pixels([(100, 200, RED), (100, 100, BLACK)], "the red stroke")
    run.click(295, 20)  # Bersih
    run.wait_pixels([(100, 200, WHITE), (100, 100, WHITE)], "the cleared canvas")
    run.finish()


LIME = "#00ff00"


def snake(run):
    # The snake waits at cells 3..5 of row 7; the food is at cell 12.
    head, food, bottom = (88, 144), (200, 144), (88, 256)
    run.wait_pixels([head + (LIME,), food + (RED,), bottom + (BLACK,)], "the waiting snake")
    run.hover()
    run.key("Down")
    run.wait_output("game over, skor 0\n")
    run.wait_pixels([bottom + (LIME,)], "the snake at the bottom wall")
    run.key("Return")
    run.wait_pixels([head + (LIME,), bottom + (BLACK,)], "a new game")
    out = run.finish()
    if out != "game over, skor 0\n":
        raise Failure("output:\n" + out)


def own_loop(run):
    # The two windows may open on top of each other: move Dua away, whenever it appears.
    dua = run.until(lambda: run.find("Dua"), "the second window")

    def apart():
        run.display.tool("windowmove", dua, 400, 300)
        run.display.tool("windowraise", run.window)
    run.wait_pixels([(5, 50, RED), (25, 50, BLACK)], "the square at the start", apart)
    run.click(150, 20)  # the keys go to the window clicked last
    run.display.tool("keydown", "Right")
    run.wait_pixels([(105, 50, RED), (95, 50, BLACK), (5, 5, BLACK)], "the square that stopped at 100", apart)
    run.display.tool("keyup", "Right")
    run.until(lambda: run.find("Satu 100"), "the title Satu 100")
    run.finish(last=False)  # closes Satu; Dua keeps the program running
    run.wait_output("satu closed\n")
    run.window = dua
    run.wait_pixels([(60, 40, YELLOW)], "the second window painted yellow")
    out = run.finish(last=True)
    if out != "satu closed\nframes done\n":
        raise Failure("output:\n" + out)


def spinning_cube(run):
    # The background at the top corners, the turning cube in the middle
    # (never the background), the floor in front of it.
    run.wait_pixels([(2, 2, "#101828"), (317, 2, "#101828"), (160, 120, "!#101828"), (160, 230, "!#101828")],
                    "the cube over the floor")
    run.finish()


def model_viewer(run):
    run.wait_pixels([(2, 2, "#202020")] + MODEL_FRONT, "the pyramid from the front")
    run.hover()
    run.key("Right", "Right", "Right")
    run.wait_pixels(MODEL_TURNED, "the pyramid turned by 45 degrees")
    run.finish()


# Pixels of the pyramid of examples/model3d.mvo, the same on both targets:
# its front face, then, turned by 45 degrees, a lit face and a darker one.
MODEL_FRONT = [(160, 120, "#3c78ef"), (140, 130, "#3c78ef"), (180, 130, "#3c78ef"), (60, 120, "#202020")]
MODEL_TURNED = [(140, 130, "#3e7bf5"), (180, 130, "#2b56ac"), (160, 80, "#2b56ac"), (60, 120, "#202020")]


SCENARIOS = [
    # program, window title, scenario
    ("tests/window/widgets.mvo", "Widgets", widgets),
    ("examples/kalkulator.mvo", "Kalkulator", calculator),
    ("examples/gambar.mvo", "Gambar", drawing),
    ("examples/ular.mvo", "Ular", snake),
    ("tests/window/loop.mvo", "Satu", own_loop),
    ("examples/kubus3d.mvo", "Kubus", spinning_cube),
    ("examples/model3d.mvo", "Model", model_viewer),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    ap.add_argument("--only", help="run the scenarios of this program only")
    ap.add_argument("--shots", help="a folder for the last screenshot of every scenario, to look at")
    a = ap.parse_args()
    for tool in ("Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            print("run_window: %s not found, skipped" % tool)
            return SKIP
    wine = support.WINE
    targets = ["linux"] + (["windows"] if wine else [])
    if not wine:
        print("run_window: wine not found, Windows programs are skipped")
    workdir = tempfile.mkdtemp(prefix="mivo_window_")
    prefix = os.path.join(workdir, "wine")
    display = Display(prefix)
    if wine:
        # Making the prefix takes a while; done once before any window is
        # awaited. Its server and desktop then run for all the programs:
        # one that ends with each program ends while it is still exiting.
        wine_prefix.start(prefix, display.env, temporary=True)
    failures = runs = 0
    try:
        for program, title, scenario in SCENARIOS:
            if a.only and a.only not in program:
                continue
            for target in targets:
                runs += 1
                name = os.path.basename(program)[:-4]
                exe = os.path.join(workdir, name + (".exe" if target == "windows" else ""))
                built = subprocess.run([a.mivo, "build", os.path.join(ROOT, program), "-o", exe],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                if built.returncode != 0:
                    failures += 1
                    print("FAIL %s [%s]: build\n%s" % (program, target, built.stdout.decode()))
                    continue
                run = None
                try:
                    keep = a.shots and os.path.join(os.path.abspath(a.shots), "%s_%s.png" % (name, target))
                    run = Run(display, exe, wine if target == "windows" else None, title, workdir,
                              os.path.dirname(os.path.join(ROOT, program)), keep)
                    scenario(run)
                except (Failure, subprocess.CalledProcessError) as e:
                    failures += 1
                    shot = os.path.join(workdir, "%s_%s.png" % (name, target))
                    display.save(shot)
                    print("FAIL %s [%s]: %s\n  screenshot: %s" % (program, target, e, shot))
                finally:
                    if run:
                        run.stop()
    finally:
        if wine:
            wine_prefix.stop(prefix)
            # a failed run keeps its screenshots, not the 700 MB prefix
            shutil.rmtree(prefix, ignore_errors=True)
        display.stop()
    print("%d window scenario runs, %d failed" % (runs, failures))
    if not failures:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
