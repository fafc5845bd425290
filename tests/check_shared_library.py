#!/usr/bin/env python3
"""A library with a Windows and a Linux file may keep its platform-free part
in both, after a marker line; the two copies must stay the same text."""
import glob
import os
import sys

MARKER = "# ==== The part below is the same in "


def shared_part(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    at = text.find(MARKER)
    return None if at < 0 else text[at:]


def main():
    lib = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib")
    failures = 0
    for linux in sorted(glob.glob(os.path.join(lib, "mvo_*_linux.mvo"))):
        windows = linux[:-len("_linux.mvo")] + ".mvo"
        a, b = shared_part(windows), shared_part(linux)
        if a is None and b is None:
            continue
        if a != b:
            failures += 1
            print("FAIL %s and %s differ after the shared-part marker" % (os.path.basename(windows),
                                                                      os.path.basename(linux)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
