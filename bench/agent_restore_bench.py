"""Restore throughput through the background agent: `ferrolune restore --to`
at a pseudo-terminal (a person holds the app's place), which the running
`ferrolune daemon` does with its own handle, beside a plain `cp -a` of the
same tree in the same run, the order of the two swapped each run; and, to
tell what the agent adds from what the restore itself costs, the same
command with no agent running, which restores in its own process. The
agent is timed once it has settled: as it starts it runs a pass and the
upkeep that is due (a check reads packs), and a restore asked for then
shares the machine with that; the first restore, asked for the moment the
agent answers, is shown on its own.

Two corpora, each backed up once into its own local-folder backup: many
small files, and one large file. Sizes are arguments, so that a machine
without the room for the whole run can time a smaller one; the defaults are
100,000 small files (0 to 16,000 bytes each) and a 4 GiB file. The work
folder needs room for each corpus four times over (the corpus, its backup,
a restore and a copy).

Needs root (useradd) and the release build. Helpers for the set-up and the
throwaway user are bench/cli_bench.py's.

Usage: python3 bench/agent_restore_bench.py BUILD_DIR [WORK_DIR] [RUNS] [SMALL_FILES] [LARGE_MIB]
       (defaults /dev/shm/ferrolune-restore-bench, 3 runs, 100000, 4096)
"""
import os
import pty
import random
import shutil
import signal
import socket
import statistics
import sys
import time

from cli_bench import (ask_once, become, binary_in, control_socket, login_env, set_up, state_of,
                       throwaway_user, timed)


def make_small(folder, count):
    rng = random.Random(1)
    for i in range(count):
        d = os.path.join(folder, "d%d" % (i % 500), "e%d" % (i % 13))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%d" % i), "wb") as f:
            f.write(rng.randbytes(rng.randint(0, 16000)))


def make_large(folder, mib):
    os.makedirs(folder)
    rng = random.Random(2)
    with open(os.path.join(folder, "large.bin"), "wb") as f:
        for _ in range(mib):
            f.write(rng.randbytes(1 << 20))


def tree_bytes(folder):
    total = 0
    for top, _, files in os.walk(folder):
        total += sum(os.lstat(os.path.join(top, name)).st_size for name in files)
    return total


def at_terminal(user, argv, as_root=()):
    """Runs `argv` as `user` at a pseudo-terminal to its end; gives its wall
    seconds and what it showed. `as_root`, when given, is a command that
    runs as root and runs `argv` below it (a profiler that must see the
    kernel's side too): `argv` then takes the user's identity from setpriv."""
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        try:
            if as_root:
                os.chdir(user.pw_dir)
                argv = list(as_root) + ["/usr/bin/setpriv", "--reuid=%d" % user.pw_uid,
                                        "--regid=%d" % user.pw_gid, "--clear-groups", "--"] + argv
            else:
                become(user)
            os.execve(argv[0], argv, login_env(user))
        finally:
            os._exit(127)
    screen = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO: the program is gone
            break
        if not chunk:
            break
        screen += chunk
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    seconds = time.monotonic() - start
    text = screen.decode(errors="replace")
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed:\n%s" % (" ".join(argv), text))
    return seconds, text


def start_agent(user, binary):
    pid = os.fork()
    if pid == 0:
        try:
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.setsid()  # as a service runs: no signal to this script's group reaches it
            become(user)
            os.execve(binary, [binary, "daemon"], login_env(user))
        finally:
            os._exit(127)
    path = control_socket(user)
    for _ in range(600):
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(path)
                return pid
        except OSError:
            time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)
    raise RuntimeError("the agent did not start")


def settled(user, quiet_seconds=2.0, most_seconds=300):
    """Waits until the agent's start-up work (a pass, then the upkeep that
    is due: a prune, a check reading packs) is over: its status has said
    "idle" for `quiet_seconds` on end. A restore timed before that shares
    the machine with that work."""
    path = control_socket(user)
    idle_since, deadline = None, time.monotonic() + most_seconds
    while time.monotonic() < deadline:
        _, reply = ask_once(path)
        now = time.monotonic()
        if state_of(reply) != "idle":
            idle_since = None
        elif idle_since is None:
            idle_since = now
        elif now - idle_since >= quiet_seconds:
            return
        time.sleep(0.1)
    raise RuntimeError("the agent did not settle")


def fresh_set_up(user, binary, corpus):
    """A fresh set-up of `corpus` in the user's home, nothing backed up yet;
    gives the folder a restore goes to."""
    home = user.pw_dir
    for name in ("Library", ".local", "backup", "out"):
        shutil.rmtree(os.path.join(home, name), ignore_errors=True)
    set_up(user, binary, os.path.join(home, "backup"), corpus)
    return os.path.join(home, "out")


def backed_up(user, binary, corpus):
    """A fresh set-up of `corpus` in the user's home and one backup of it;
    gives the folder a restore goes to."""
    out = fresh_set_up(user, binary, corpus)
    timed([binary, "backup-now"], user)
    return out


def one_corpus(user, binary, corpus, work, runs):
    out = backed_up(user, binary, corpus)
    copy = os.path.join(work, "copy")

    alone, restores, copies, first = [], [], [], []

    def restore(into):
        seconds, _ = at_terminal(user, [binary, "restore", "--to", out])
        shutil.rmtree(out)
        into.append(seconds)

    def cp():
        seconds, _, _ = timed(["/bin/cp", "-a", corpus, copy])
        shutil.rmtree(copy)
        copies.append(seconds)

    for _ in range(runs):
        restore(alone)
    agent = start_agent(user, binary)
    try:
        restore(first)
        settled(user)
        for i in range(runs):
            steps = (lambda: restore(restores), cp)
            for step in (steps if i % 2 == 0 else steps[::-1]):
                step()
    finally:
        os.kill(agent, signal.SIGTERM)
        os.waitpid(agent, 0)
    return (statistics.median(restores), statistics.median(copies), statistics.median(alone),
            first[0])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("agent_restore_bench: needs root, to make a throwaway user")
    build = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/dev/shm/ferrolune-restore-bench"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    small_files = int(sys.argv[4]) if len(sys.argv) > 4 else 100_000
    large_mib = int(sys.argv[5]) if len(sys.argv) > 5 else 4096
    binary = binary_in(build, work, "agent_restore_bench")

    corpora = [("small files", os.path.join(work, "small"), lambda f: make_small(f, small_files)),
               ("one large file", os.path.join(work, "large"), lambda f: make_large(f, large_mib))]
    with throwaway_user(work, "flr") as user:
        for label, corpus, make in corpora:
            if not os.path.isdir(corpus):
                make(corpus)
            os.chmod(corpus, 0o755)
            size = tree_bytes(corpus)
            restore, copy, alone, first = one_corpus(user, binary, corpus, work, runs)
            mib = size / (1 << 20)
            print("%s (%.0f MiB), median of %d: restore through the agent %.2f s (%.0f MiB/s), "
                  "cp -a %.2f s (%.0f MiB/s), restore/cp throughput %.2f; with no agent "
                  "%.2f s (%.0f MiB/s); the first through the agent as it starts %.2f s "
                  "(%.0f MiB/s)" % (
                      label, mib, runs, restore, mib / restore, copy, mib / copy, copy / restore,
                      alone, mib / alone, first, mib / first),
                  flush=True)


if __name__ == "__main__":
    main()
