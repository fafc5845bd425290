"""What several test runners share: the environment their programs run in,
building the programs of a folder, the peak memory of a run, and the main
of a runner made of unittest cases."""
import argparse
import glob
import os
import resource
import shutil
import subprocess
import sys
import unittest


# The command that runs a Windows program (see wine_fixed_layout.sh), None
# where wine is not installed.
WINE = (os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine_fixed_layout.sh")
        if shutil.which("wine") and shutil.which("setarch") else None)


def environment(**extra):
    """The environment of a compiler or program run: without LANG (so a
    program's messages follow its own errlang line) and without wine's
    debug messages, then extra."""
    env = dict(os.environ)
    env.pop("LANG", None)
    env["WINEDEBUG"] = "-all"
    env.update(extra)
    return env


def build_folder(mivo, folder, work):
    """Builds each .mvo of folder into work, in name order. Yields (name,
    executable), the executable None when the build failed; that build's
    output is printed."""
    for source in sorted(glob.glob(os.path.join(folder, "*.mvo"))):
        name = os.path.splitext(os.path.basename(source))[0]
        exe = os.path.join(work, name)
        b = subprocess.run([mivo, "build", source, "-o", exe], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if b.returncode != 0:
            print("FAIL %s: build failed\n%s" % (name, b.stdout.decode(errors="replace")))
            exe = None
        yield name, exe


def peak_kb(cmd, work, address_space=None):
    """The peak resident size in KiB of one run of cmd (its output
    dropped), or None when it failed. /usr/bin/time starts it from its own
    small process: a child forked from this Python would begin with
    Python's pages and report them as its peak, hiding any growth below
    them. address_space limits the run's address space, in bytes."""
    report = os.path.join(work, "peak")
    limit = None
    if address_space:
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    p = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", report] + cmd,
                       stdout=subprocess.DEVNULL, preexec_fn=limit)
    if p.returncode != 0:
        return None
    with open(report) as f:
        return int(f.read().split()[-1])


def run_unittests(runner, needs):
    """The main of a runner of unittest cases: takes --mivo (set as the
    runner module's MIVO) and passes the other arguments to unittest. The
    runner is skipped, with a note, where the program it needs is not
    installed."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    a, rest = ap.parse_known_args()
    runner.MIVO = os.path.abspath(a.mivo)
    if not shutil.which(needs):
        print("%s: %s not found, skipped" % (os.path.basename(sys.argv[0])[:-3], needs))
        return 0
    result = unittest.main(module=runner, argv=[sys.argv[0]] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


# This wine's loader has no preloader: the kernel places its heap anywhere
# in the gigabyte above it, and about one start in a thousand the heap
# takes the fixed address of Windows' shared data page. wine then ends
# with status 1 before the program ran, saying only this (on its error
# channel, which the runners keep on).
WINE_START_FAILED = b"failed to map the shared user data"


def wine_debug(env):
    """env with wine's virtual-memory errors on, where start failures are told."""
    env = dict(env)
    env["WINEDEBUG"] = env.get("WINEDEBUG", "-all") + ",err+virtual"
    return env


def run_windows(cmd, env, **kw):
    """subprocess.run of a Windows program under wine with its standard
    output and standard error captured apart. A start that wine's loader
    failed (see WINE_START_FAILED) ran nothing of the program, so it is
    made again, once."""
    env = wine_debug(env)
    p = run_telling_hangs(cmd, env, **kw)
    if p.returncode == 1 and not p.stdout and WINE_START_FAILED in p.stderr:
        p = run_telling_hangs(cmd, env, **kw)
    return p


def run_telling_hangs(cmd, env, input=None, timeout=None, **kw):
    """subprocess.run with output captured; a program that runs past its
    time has what each of its threads waits in printed before it is killed."""
    with subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE if input is not None else None,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw) as proc:
        try:
            out, err = proc.communicate(input, timeout=timeout)
        except subprocess.TimeoutExpired:
            print("%s ran past %s s; its threads wait in:\n%s" % (cmd, timeout, thread_waits(proc.pid)),
                  file=sys.stderr)
            proc.kill()
            proc.communicate()
            raise
    return subprocess.CompletedProcess(cmd, proc.returncode, out, err)


def thread_waits(pid):
    lines = []
    for task in sorted(glob.glob("/proc/%d/task/*" % pid)):
        try:
            with open(os.path.join(task, "comm")) as f:
                name = f.read().strip()
            with open(os.path.join(task, "wchan")) as f:
                wchan = f.read().strip()
            with open(os.path.join(task, "syscall")) as f:
                call = f.read().split()[0]
        except OSError:
            continue
        lines.append("  thread %s (%s): %s, system call %s" % (os.path.basename(task), name, wchan, call))
    return "\n".join(lines) or "  (gone)"
