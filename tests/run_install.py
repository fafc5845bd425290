#!/usr/bin/env python3
"""Installs the compiler as a user would and runs programs with the
installed copy: `cmake --install` into a temporary prefix, the Debian
package made by cpack (unpacked, not installed), and, given a Windows
build, its zip under wine.

    python3 tests/run_install.py --build build [--windows-build build-win] [unittest options]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import support
from support import environment

BUILD = None
WINDOWS_BUILD = None
WINE = support.WINE
TIMEOUT = 120

# Uses a library from lib/, so the whole installation is needed.
PROGRAM = """\
lib mvo_json
be j = parseJson("{\\"name\\": \\"Ani\\", \\"age\\": 12}")
print "halo " + str(j["age"] + 1)
"""
OUTPUT = "halo 13\n"


def execute(cmd, cwd, env=None):
    p = subprocess.run(cmd, cwd=cwd, env=env or environment(), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mivo_install_")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # The programs live away from the installation and the build.
        self.work = os.path.join(self.dir, "work")
        os.makedirs(self.work)
        with open(os.path.join(self.work, "prog.mvo"), "w") as f:
            f.write(PROGRAM)

    def assertRunsPrograms(self, mivo, env=None):
        self.assertEqual(execute([mivo, "run", "prog.mvo"], self.work, env), (0, OUTPUT))
        status, out = execute([mivo, "build", "prog.mvo"], self.work, env)
        self.assertEqual(status, 0, out)
        self.assertEqual(execute([os.path.join(self.work, "prog")], self.work), (0, OUTPUT))

    def assertLinuxLayout(self, root):
        link = os.path.join(root, "bin", "mivo")
        self.assertEqual(os.readlink(link), "../lib/mivo/mivo")
        home = os.path.join(root, "lib", "mivo")
        for name in ("mivo", "prelude.mvo", "pustaka.mvo", os.path.join("lib", "mvo_json.mvo")):
            self.assertTrue(os.path.isfile(os.path.join(home, name)), name)
        built = sorted(n for n in os.listdir(os.path.join(BUILD, "lib")) if n.endswith(".mvo"))
        self.assertEqual(sorted(os.listdir(os.path.join(home, "lib"))), built)
        self.assertTrue(os.path.isfile(os.path.join(root, "share", "doc", "mivo", "README.md")))

    def test_cmake_install_into_a_prefix(self):
        prefix = os.path.join(self.dir, "prefix")
        status, out = execute(["cmake", "--install", BUILD, "--prefix", prefix], self.dir)
        self.assertEqual(status, 0, out)
        self.assertLinuxLayout(prefix)
        # Through bin/mivo, through PATH, and through a link of the user's own.
        self.assertRunsPrograms(os.path.join(prefix, "bin", "mivo"))
        path = os.path.join(prefix, "bin") + os.pathsep + os.environ.get("PATH", "")
        self.assertRunsPrograms("mivo", environment(PATH=path))
        own = os.path.join(self.dir, "mine")
        os.symlink(os.path.join(prefix, "bin", "mivo"), own)
        self.assertRunsPrograms(own)

    @unittest.skipUnless(shutil.which("cpack") and shutil.which("dpkg-deb"), "needs cpack and dpkg-deb")
    def test_debian_package(self):
        out_dir = os.path.join(self.dir, "package")
        status, out = execute(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                               "-B", out_dir], self.dir)
        self.assertEqual(status, 0, out)
        debs = [n for n in os.listdir(out_dir) if n.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out_dir))
        deb = os.path.join(out_dir, debs[0])
        self.assertEqual(execute(["dpkg-deb", "-f", deb, "Package"], self.dir), (0, "mivo\n"))
        root = os.path.join(self.dir, "root")
        status, out = execute(["dpkg-deb", "-x", deb, root], self.dir)
        self.assertEqual(status, 0, out)
        usr = os.path.join(root, "usr")
        self.assertLinuxLayout(usr)
        self.assertRunsPrograms(os.path.join(usr, "bin", "mivo"))

    @unittest.skipUnless(WINE and shutil.which("cpack"), "needs wine and cpack")
    def test_windows_zip(self):
        if not WINDOWS_BUILD:
            self.skipTest("no Windows build given")
        out_dir = os.path.join(self.dir, "package")
        status, out = execute(["cpack", "-G", "ZIP", "--config",
                               os.path.join(WINDOWS_BUILD, "CPackConfig.cmake"), "-B", out_dir], self.dir)
        self.assertEqual(status, 0, out)
        zips = [n for n in os.listdir(out_dir) if n.endswith(".zip")]
        self.assertEqual(len(zips), 1, os.listdir(out_dir))
        unpacked = os.path.join(self.dir, "unzipped")
        with zipfile.ZipFile(os.path.join(out_dir, zips[0])) as z:
            names = z.namelist()
            z.extractall(unpacked)
        (top,) = {n.split("/")[0] for n in names}
        home = os.path.join(unpacked, top)
        for name in ("mivo.exe", "prelude.mvo", "pustaka.mvo", "lib/mvo_json.mvo", "doc/README.md"):
            self.assertIn(top + "/" + name, names)
        status, out = execute([WINE, os.path.join(home, "mivo.exe"), "build", "prog.mvo"], self.work)
        self.assertEqual(status, 0, out)
        self.assertEqual(execute([WINE, os.path.join(self.work, "prog.exe")], self.work), (0, OUTPUT))


def main():
    global BUILD, WINDOWS_BUILD
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--windows-build")
    a, rest = ap.parse_known_args()
    BUILD = os.path.abspath(a.build)
    WINDOWS_BUILD = os.path.abspath(a.windows_build) if a.windows_build else None
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
