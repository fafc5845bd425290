#!/usr/bin/env python3
"""The wine prefix of a test run and its one wine server.

    python3 tests/wine_prefix.py start PREFIX    make the prefix once, start its server
    python3 tests/wine_prefix.py stop PREFIX     stop that server

Every Windows program of the suite runs in PREFIX while the server started
here is up, so no test's process ever starts a server itself. A server
inherits the limits of the process that starts it: one started by a test
that runs the compiler under a small file-size limit crashes at once, and
every program connected to it ends with status 1 and no output. Debian's
wine also starts its servers with no persistence, so without a server of
its own the suite would stop and start one between any two programs.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

# An interrupted run leaves its server behind; it ends by itself after an
# hour without a program, far longer than any gap inside a run.
PERSISTENCE_SECONDS = 3600
TIMEOUT = 600


WINE = shutil.which("wine")
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def available():
    return WINE is not None and os.path.exists(WINESERVER)


def environment(prefix, base=None):
    return dict(base or os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")


def pid_file(prefix):
    return prefix + ".server-pid"


def stop(prefix):
    """Stops the server that start started for prefix, if it runs."""
    try:
        with open(pid_file(prefix)) as f:
            pid = int(f.read())
        os.remove(pid_file(prefix))
    except (FileNotFoundError, ValueError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    # the server saves the registry before it ends
    for _ in range(TIMEOUT * 10):
        if ended(pid):
            return
        time.sleep(0.1)


def ended(pid):
    """Whether the process has ended; reaps it when it is a child of ours
    (started in this process), which would otherwise linger as a zombie."""
    try:
        return os.waitpid(pid, os.WNOHANG)[0] == pid
    except ChildProcessError:
        pass
    try:
        os.kill(pid, 0)
        return False
    except ProcessLookupError:
        return True


def start(prefix, base_environment=None):
    """Makes the prefix where it is missing and starts its server (and
    wine's services) with base_environment, os.environ by default."""
    stop(prefix)
    env = environment(prefix, base_environment)
    wine, wineserver = WINE, WINESERVER
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A server of an earlier run that lost its pid file.
    subprocess.run([wineserver, "-k"], env=env, timeout=TIMEOUT, **quiet)
    subprocess.run([wineserver, "-w"], env=env, timeout=TIMEOUT, **quiet)
    # Made here, once, before any test: made by several programs at once it
    # comes out incomplete, and they fail or print wine's words.
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        subprocess.run([wine, "wineboot", "-i"], env=env, timeout=TIMEOUT, **quiet)
        subprocess.run([wineserver, "-w"], env=env, timeout=TIMEOUT, **quiet)
    # In the foreground, so that its pid is the server's; in a session of
    # its own, away from ctest's pipes and signals.
    server = subprocess.Popen([wineserver, "-f", "-p%d" % PERSISTENCE_SECONDS], env=env,
                              start_new_session=True, **quiet)
    with open(pid_file(prefix), "w") as f:
        f.write(str(server.pid))
    # wine's own services start with the first program; started here, they
    # hold no test's output pipe open.
    subprocess.run([wine, "cmd", "/c", "exit"], env=env, timeout=TIMEOUT, **quiet)
    if server.poll() is not None:
        sys.exit("wine_prefix: the wine server of %s ended with status %d" % (prefix, server.returncode))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    prefix = os.path.abspath(sys.argv[2])
    if not available():
        print("wine_prefix: no wine, nothing to do")
        return 0
    if sys.argv[1] == "start":
        start(prefix)
    else:
        stop(prefix)
    return 0


if __name__ == "__main__":
    sys.exit(main())
