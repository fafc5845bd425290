#!/usr/bin/env python3
"""Waits (at most 10 s) until no process but the given shell holds this
terminal. Under wine the terminal is given back by wine's console process,
which may end a moment after the program itself: a test that reads the
terminal's flags reads them once that process is gone.

    python3 wait_for_terminal.py SHELL_PID
"""
import os
import sys
import time


def held_by_another(tty, allowed):
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or pid in allowed:
            continue
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == tty:
                    return True
            except OSError:
                pass
    return False


def main():
    tty = os.ttyname(0)
    allowed = {sys.argv[1], str(os.getpid())}
    deadline = time.monotonic() + 10
    while held_by_another(tty, allowed) and time.monotonic() < deadline:
        time.sleep(0.05)


if __name__ == "__main__":
    main()
