#!/usr/bin/env python3
"""Sound programs heard through a file: each test writes an ALSA
configuration whose default device is a file plugin (loaded through
XDG_CONFIG_HOME, so nothing of the user's own is touched), runs a program
that plays, and measures the captured samples with sox: frequency,
duration and level. The ELF runs natively, the PE under wine, whose ALSA
driver reads the same configuration. Written WAV files are checked with
sox --i.

    python3 tests/run_sound.py --mivo build/mivo
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import support
import wine_prefix
from support import environment

MIVO = None
WINE = support.WINE
SOX = shutil.which("sox")
HERE = os.path.dirname(os.path.abspath(__file__))
PLAY = os.path.join(HERE, "sound", "play.mvo")
TIMEOUT = 120

# Everything played is converted to this before it reaches the file.
CAPTURE_RATE = 44100
CAPTURE = """\
pcm.!default {
    type plug
    slave { pcm "capture"; format S16_LE; rate %d; channels 1 }
}
pcm.capture {
    type file
    slave.pcm "null"
    file "%%s"
    format "raw"
}
""" % CAPTURE_RATE

# The null device takes samples as fast as they come; for the stop test the
# file is fed through a reader that takes them no faster than they play.
PACER = """\
import sys, time
out = open(sys.argv[1], "wb")
start = time.monotonic()
total = 0
while True:
    block = sys.stdin.buffer.read(4410)
    if not block:
        break
    out.write(block)
    out.flush()
    total += len(block)
    ahead = total / (2.0 * %d) - (time.monotonic() - start)
    if ahead > 0:
        time.sleep(ahead)
""" % CAPTURE_RATE

NO_DEVICE = "pcm.!default { type hw; card 99 }\n"

# (frequency, seconds, volume, wave, RMS / peak of the shape, whether the
# shape jumps from one extreme to the other)
TONES = [
    (440, 0.5, 0.8, "sine", 0.707, False),
    (440, 0.5, 0.8, "square", 1.0, True),
    (440, 0.5, 0.8, "triangle", 0.577, False),
    (440, 0.5, 0.8, "saw", 0.577, True),
    (1000, 0.25, 0.3, "sine", 0.707, False),
]

NOTES = [("A4", 440.0), ("C4", 261.63), ("A#5", 932.33), ("Bb3", 233.08)]

# WAV files made by sox: (rate, bits, channels) of a 1 kHz sine at half level.
WAVS = [(22050, 8, 2), (8000, 16, 1), (48000, 16, 2), (44100, 16, 1)]


RAW = ["-t", "raw", "-r", str(CAPTURE_RATE), "-e", "signed", "-b", "16", "-c", "1"]


def stat(raw, *effects, kind=RAW):
    """sox's stat of a captured raw file (or of a file of another kind): {name: value}."""
    p = subprocess.run([SOX] + kind + [raw, "-n"] + list(effects) + ["stat"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, check=True)
    values = {}
    for line in p.stdout.decode().splitlines():
        m = re.match(r"^([A-Za-z ()]+):\s+(-?[0-9.]+)$", line.strip())
        if m:
            values[" ".join(m.group(1).split())] = float(m.group(2))
    return values


def frequency(raw, expected):
    """The fundamental: what is left below 1.6 times the expected frequency."""
    return stat(raw, "sinc", "-%d" % int(expected * 1.6))["Rough frequency"]


class Sound:
    target = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mivo_sound_")
        self.raw = os.path.join(self.folder, "out.raw")
        name = "play.exe" if self.target == "windows" else "play"
        self.program = os.path.join(self.folder, name)
        p = subprocess.run([MIVO, "build", PLAY, "-o", self.program], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=environment())
        self.assertEqual(p.returncode, 0, p.stdout.decode())

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def environment(self, **extra):
        return environment(**extra)

    def configure(self, text):
        os.makedirs(os.path.join(self.folder, "alsa"), exist_ok=True)
        with open(os.path.join(self.folder, "alsa", "asoundrc"), "w") as f:
            f.write(text)

    def play(self, *args, config=None):
        """Runs the player with the capture device (or config); its output and status."""
        if os.path.exists(self.raw):
            os.remove(self.raw)
        self.configure(config if config is not None else CAPTURE % self.raw)
        cmd = ([WINE, self.program] if self.target == "windows" else [self.program]) + [str(a) for a in args]
        # wine's own errors go to standard error, shown when the run fails
        env = self.environment(XDG_CONFIG_HOME=self.folder)
        if self.target == "windows":
            p = support.run_windows(cmd, env, timeout=TIMEOUT, cwd=self.folder)
        else:
            p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, env=env,
                               cwd=self.folder)
        if p.returncode != 0 and p.stderr:
            print("standard error of %s:\n%s" % (" ".join(map(str, args)), p.stderr.decode(errors="replace")), file=sys.stderr)
        return p.stdout.decode(errors="replace").replace("\r\n", "\n"), p.returncode

    def played(self, *args):
        out, code = self.play(*args)
        self.assertEqual((out, code), ("done\n", 0))
        self.assertTrue(os.path.exists(self.raw), "nothing reached the device")
        return self.raw

    def assertNear(self, value, expected, tolerance, what):
        self.assertLessEqual(abs(value - expected), tolerance * expected,
                             "%s is %s, expected %s" % (what, value, expected))

    def sounding(self, raw):
        """The captured samples without the silence before and after."""
        trimmed = os.path.join(self.folder, "trimmed.raw")
        subprocess.run([SOX] + RAW + [raw, "-t", "raw", trimmed, "silence", "1", "1", "0.5%", "reverse", "silence", "1", "1", "0.5%",
                        "reverse"], check=True)
        return trimmed

    def test_tones(self):
        for f, seconds, volume, wave, crest, jumps in TONES:
            with self.subTest(frequency=f, wave=wave):
                raw = self.sounding(self.played("tone", f, seconds, volume, wave))
                s = stat(raw)
                self.assertNear(s["Length (seconds)"], seconds, 0.03, "the duration")
                self.assertNear(s["Maximum amplitude"], volume, 0.03, "the peak")
                self.assertNear(s["RMS amplitude"] / s["Maximum amplitude"], crest, 0.05, "RMS / peak")
                self.assertEqual(s["Maximum delta"] > volume, jumps, "the jumps of the shape")
                self.assertNear(frequency(raw, f), f, 0.02, "the frequency")

    def test_notes(self):
        for name, f in NOTES:
            with self.subTest(note=name):
                raw = self.played("note", name, 0.4)
                self.assertNear(frequency(raw, f), f, 0.02, "the frequency")

    def test_wav_files(self):
        for rate, bits, channels in WAVS:
            with self.subTest(rate=rate, bits=bits, channels=channels):
                wav = os.path.join(self.folder, "in.wav")
                subprocess.run([SOX, "-n", "-r", str(rate), "-b", str(bits), "-c", str(channels), wav,
                                "synth", "0.5", "sine", "1000", "vol", "0.5"], check=True)
                raw = self.sounding(self.played("wav", "in.wav"))
                s = stat(raw)
                self.assertNear(s["Length (seconds)"], 0.5, 0.03, "the duration")
                self.assertNear(s["Maximum amplitude"], 0.5, 0.1, "the peak")
                self.assertNear(frequency(raw, 1000), 1000, 0.02, "the frequency")

    def test_wav_of_another_format(self):
        subprocess.run([SOX, "-n", "-r", "44100", "-b", "24", os.path.join(self.folder, "deep.wav"),
                        "synth", "0.1", "sine", "1000"], check=True)
        out, code = self.play("wav", "deep.wav")
        self.assertEqual(code, 1)
        self.assertRegex(out, r"playWav: deep\.wav is not a PCM WAV file of 8 or 16 bits, mono or stereo\n$")

    def test_stop_ends_a_sound_that_plays_on(self):
        pacer = os.path.join(self.folder, "pacer.py")
        with open(pacer, "w") as f:
            f.write(PACER)
        capture = CAPTURE.replace('"%s"', '"|%s %s %s"' % (sys.executable, pacer, self.raw))
        out, code = self.play("stop", config=capture)
        self.assertEqual((out, code), ("true\nfalse\ndone\n", 0))
        # The tone lasts a minute; stopped at once, most of it never played.
        if os.path.exists(self.raw) and os.path.getsize(self.raw) > 0:
            self.assertLess(stat(self.raw)["Length (seconds)"], 30)

    def test_no_device(self):
        out, code = self.play("available", config=NO_DEVICE)
        self.assertEqual((out, code), ("false\ndone\n", 0))
        out, code = self.play("tone", 440, 0.1, 0.5, "sine", config=NO_DEVICE)
        self.assertEqual(code, 1)
        self.assertRegex(out, r"^error in .*play\.mvo:\d+: sound: no sound device")

    def test_written_wav(self):
        out, code = self.play("write", "made.wav", 880, 0.5)
        self.assertEqual((out, code), ("done\n", 0))
        wav = os.path.join(self.folder, "made.wav")
        info = {k: subprocess.run([SOX, "--i", "-" + k, wav], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
                for k in ("c", "r", "b", "s", "e")}
        self.assertEqual(info, {"c": "1", "r": "44100", "b": "16", "s": "22050", "e": "Signed Integer PCM"})
        s = stat(wav, kind=[])
        self.assertNear(s["Rough frequency"], 880, 0.02, "the frequency")
        self.assertNear(s["Maximum amplitude"], 0.5, 0.02, "the peak")


class Linux(Sound, unittest.TestCase):
    target = "linux"


@unittest.skipUnless(wine_prefix.available(), "wine not found")
class Windows(Sound, unittest.TestCase):
    target = "windows"

    @classmethod
    def setUpClass(cls):
        # A wine prefix of its own: the shared one's desktop and its graphics
        # driver are whatever another program on the machine set up, and a
        # program of ours that cannot load that driver gets no message
        # window, which winmm needs (waveOutOpen then fails with error 6).
        # Its server runs for all the cases: one that ends with each program
        # ends while that program is still exiting, and the program dies
        # (status -11 or 1, or "wine client error" after its output).
        cls.prefix = tempfile.mkdtemp(prefix="mivo_sound_wine_")
        wine_prefix.start(cls.prefix, temporary=True)

    @classmethod
    def tearDownClass(cls):
        wine_prefix.stop(cls.prefix)
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def environment(self, **extra):
        return environment(WINEPREFIX=self.prefix, **extra)


if __name__ == "__main__":
    sys.exit(support.run_unittests(sys.modules[__name__], "sox"))
