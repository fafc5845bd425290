#!/usr/bin/env python3
"""The wine prefix of a test run and its one wine server.

    python3 tests/wine_prefix.py start PREFIX    make the prefix once, start its server
    python3 tests/wine_prefix.py stop PREFIX     stop that server
    python3 tests/wine_prefix.py watch PREFIX OWNER SERVER [remove]
                                                 (started by start) stop the
                                                 server once OWNER has ended,
                                                 and remove PREFIX if asked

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

import support

# Far longer than any gap inside a run. A run that is interrupted does not
# leave its server (and wine's services, about 150 MB) for that long: a
# watcher stops it once the process that owns the run has ended.
PERSISTENCE_SECONDS = 3600
WATCH_INTERVAL = 1.0
TIMEOUT = 600


WINE = support.WINE
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def available():
    return WINE is not None and os.path.exists(WINESERVER)


def environment(prefix, base=None):
    return dict(base or os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")


def pid_file(prefix):
    return prefix + ".server-pid"


def stop(prefix):
    """Stops the server that start started for prefix, if it runs, and
    every wine process of the prefix."""
    try:
        with open(pid_file(prefix)) as f:
            pid = int(f.read())
        os.remove(pid_file(prefix))
    except (FileNotFoundError, ValueError):
        return
    stop_server(prefix, pid)


def stop_server(prefix, pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    # the server saves the registry before it ends
    for _ in range(TIMEOUT * 10):
        if ended(pid):
            break
        time.sleep(0.1)
    end_processes_of(prefix)


def end_processes_of(prefix):
    """Wine's services (services.exe, winedevice.exe, ...) outlive their
    server, each holding memory and waiting for it forever: they are
    found by the prefix in their environment and killed."""
    mark = b"WINEPREFIX=" + os.fsencode(prefix)
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in (os.getpid(), os.getppid()):
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if mark in f.read().split(b"\0"):
                    os.kill(int(entry), signal.SIGKILL)
        except (OSError, ProcessLookupError):
            pass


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


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def watch(prefix, owner, server, remove):
    """Holds the prefix's desktop open and waits until the server or its
    owner has ended. If it was the owner, stops the server and removes a
    temporary prefix (about 700 MB), which the owner's own clean-up can no
    longer do."""
    keeper = hold_desktop()
    while alive(server):
        if not alive(owner):
            # by its pid: a later run may have started its own server here
            stop_server(prefix, server)
            if remove:
                shutil.rmtree(prefix, ignore_errors=True)
            return
        time.sleep(WATCH_INTERVAL)
    keeper.kill()


def hold_desktop():
    """A program that waits for input that never comes. wine closes the
    desktop (and its explorer process) a moment after its last program
    ended; a window program started in that moment is given the closing
    desktop and cannot open its window (Windows error 1400). While this
    one runs, the desktop stays open for the whole run."""
    return subprocess.Popen([WINE, "cmd", "/k"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def start_watcher(prefix, env, owner, server, remove):
    subprocess.Popen([sys.executable, os.path.abspath(__file__), "watch", prefix, str(owner), str(server)]
                     + (["remove"] if remove else []), env=env,
                     start_new_session=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)


def start(prefix, base_environment=None, owner=None, temporary=False):
    """Makes the prefix where it is missing and starts its server (and
    wine's services) with base_environment, os.environ by default. The
    server is stopped once owner (a process id, this process by default)
    has ended without calling stop; a temporary prefix is then removed."""
    stop(prefix)
    env = environment(prefix, base_environment)
    wine, wineserver = WINE, WINESERVER
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A server of an earlier run that lost its pid file, and what is left
    # of a run whose server was killed.
    subprocess.run([wineserver, "-k"], env=env, timeout=TIMEOUT, **quiet)
    subprocess.run([wineserver, "-w"], env=env, timeout=TIMEOUT, **quiet)
    end_processes_of(prefix)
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
    start_watcher(prefix, env, owner or os.getpid(), server.pid, temporary)
    if server.poll() is not None:
        sys.exit("wine_prefix: the wine server of %s ended with status %d" % (prefix, server.returncode))


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if (command, len(sys.argv)) not in (("start", 3), ("stop", 3), ("watch", 5), ("watch", 6)):
        sys.exit(__doc__)
    prefix = os.path.abspath(sys.argv[2])
    if command == "watch":
        watch(prefix, int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:] == ["remove"])
        return 0
    if not available():
        print("wine_prefix: no wine, nothing to do")
        return 0
    if command == "start":
        # run as the suite's first step: the run is ctest's, which started us
        start(prefix, owner=os.getppid())
    else:
        stop(prefix)
    return 0


if __name__ == "__main__":
    sys.exit(main())
