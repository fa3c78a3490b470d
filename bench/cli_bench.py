"""What the command line adds to a backup pass: times `ferrolune backup-now`
(a first backup and a no-change backup, each its own process, as
`scripts/run` runs them) beside the pass alone (`pass_run`, the driver of
bench/pass_bench.sh) on the same corpus, several times with the order of the
two swapped each run, and prints the medians and their ratios.

The program takes its home folder from the password database, so it runs as
a throwaway user whose home lies in the work folder beside the pass's
backup; the set-up at a pseudo-terminal shows the 24 words and types three
of them back. Needs root (useradd), the release build and the corpus of
bench/make_corpus.py (made when missing).

Usage: python3 bench/cli_bench.py BUILD_DIR [WORK_DIR] [RUNS]
       (default WORK_DIR /dev/shm/ferrolune-cli-bench, RUNS 5)
"""
import contextlib
import json
import os
import pty
import pwd
import re
import secrets
import select
import shutil
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def login_env(user):
    return {"HOME": user.pw_dir, "USER": user.pw_name, "LOGNAME": user.pw_name,
            "PATH": "/usr/local/bin:/usr/bin:/bin"}


def become(user):
    """In a child: takes the user's identity and goes to its home."""
    os.setgroups([])
    os.setgid(user.pw_gid)
    os.setuid(user.pw_uid)
    os.chdir(user.pw_dir)


def binary_in(build, work, tool):
    """A copy of the release tree's binary in `work`, where a throwaway user
    can reach it (the build folder may lie where it can't)."""
    if not os.access(os.path.join(build, "cli", "ferrolune"), os.X_OK):
        sys.exit("%s: no cli/ferrolune in %s: build the release tree first" % (tool, build))
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    binary = os.path.join(work, "ferrolune")
    shutil.copy(os.path.join(build, "cli", "ferrolune"), binary)
    os.chmod(binary, 0o755)
    return binary


@contextlib.contextmanager
def throwaway_user(work, prefix):
    """A user made for the run, its home in `work`; removed with its home
    afterwards."""
    name = prefix + secrets.token_hex(4)
    home = os.path.join(work, name)
    subprocess.run(["useradd", "--home-dir", home, "--create-home", "--no-user-group", "--gid",
                    "nogroup", "--shell", "/bin/sh", name], check=True)
    try:
        yield pwd.getpwnam(name)
    finally:
        subprocess.run(["userdel", "--force", name], check=False)
        shutil.rmtree(home, ignore_errors=True)


def set_up(user, binary, backup, corpus):
    """`ferrolune init --local` at a pseudo-terminal, answering the quiz from
    the words it shows."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            become(user)
            os.execve(binary, [binary, "init", "--local", backup, "--source", corpus],
                      login_env(user))
        finally:
            os._exit(127)
    screen, seen = b"", 0

    def wait_for(text):
        nonlocal screen, seen
        end = time.monotonic() + 60
        while (at := screen.find(text, seen)) < 0:
            if time.monotonic() > end:
                raise RuntimeError("set-up stalled:\n" + screen.decode(errors="replace"))
            if not select.select([fd], [], [], 1)[0]:
                continue
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # EIO: the program is gone
                chunk = b""
            if not chunk:
                raise RuntimeError("set-up ended early:\n" + screen.decode(errors="replace"))
            screen += chunk
        gap, seen = screen[seen:at], at + len(text)
        return gap.decode(errors="replace")

    shown = wait_for(b"Now type back three of them")
    words = [w for line in shown.splitlines() if re.fullmatch(r"(\s+\d{1,2} [a-z]+){6}\s*", line)
             for w in re.findall(r"\d{1,2} ([a-z]+)", line)]
    if len(words) != 24:
        raise RuntimeError("expected 24 words:\n" + shown)
    for _ in range(3):
        wait_for(b"Word ")
        position = int(wait_for(b": "))
        os.write(fd, words[position - 1].encode() + b"\n")
    wait_for(b"That's them.")
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("set-up failed:\n" + screen.decode(errors="replace"))


def timed(argv, user=None):
    """Runs `argv` (as `user` when given) with no input and its output in a
    pipe; gives its wall seconds, peak RSS in KiB and output."""
    read_end, write_end = os.pipe()
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            null = os.open(os.devnull, os.O_RDONLY)
            os.dup2(null, 0)
            os.dup2(write_end, 1)
            os.dup2(write_end, 2)
            env = dict(os.environ)
            if user:
                become(user)
                env = login_env(user)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    os.close(write_end)
    out = b""
    while chunk := os.read(read_end, 65536):
        out += chunk
    os.close(read_end)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.monotonic() - start
    text = out.decode(errors="replace")
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed:\n%s" % (" ".join(argv), text))
    return seconds, usage.ru_maxrss, text


def pass_alone(pass_run, corpus, work):
    """The pass's own seconds for a first and a no-change pass, and the
    driver's peak RSS."""
    for name in ("backup", "state"):
        shutil.rmtree(os.path.join(work, name), ignore_errors=True)
    _, rss, text = timed([pass_run, corpus, os.path.join(work, "backup"),
                          os.path.join(work, "state")])
    first = float(re.search(r"^first pass: ([0-9.]+) s", text, re.M).group(1))
    again = float(re.search(r"^no-change pass: ([0-9.]+) s", text, re.M).group(1))
    shutil.rmtree(os.path.join(work, "backup"), ignore_errors=True)
    return first, again, rss


def through_binary(user, binary, corpus):
    """A fresh set-up, then `backup-now` twice: each one's wall seconds (the
    whole process), the peak RSS, and the seconds each one's summary says
    (from the opened backup to the end of the pass)."""
    home = user.pw_dir
    for name in ("Library", ".local", "backup"):
        shutil.rmtree(os.path.join(home, name), ignore_errors=True)
    set_up(user, binary, os.path.join(home, "backup"), corpus)
    walls, summaries, peak = [], [], 0
    for _ in range(2):
        wall, rss, text = timed([binary, "backup-now"], user)
        done = re.search(r"Done in ([0-9.]+)s\.", text)
        if not done:
            raise RuntimeError("no summary:\n" + text)
        walls.append(wall)
        summaries.append(float(done.group(1)))
        peak = max(peak, rss)
    shutil.rmtree(os.path.join(home, "backup"), ignore_errors=True)
    return walls[0], walls[1], peak, summaries


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("cli_bench: needs root, to make a throwaway user")
    build = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/dev/shm/ferrolune-cli-bench"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    for program in ("cli/ferrolune", "bench/pass_run"):
        if not os.access(os.path.join(build, program), os.X_OK):
            sys.exit("cli_bench: no %s in %s: build the release tree first" % (program, build))
    corpus = os.path.join(work, "corpus")
    if not os.path.isdir(corpus):
        os.makedirs(corpus)
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), corpus], check=True)
    binary = binary_in(build, work, "cli_bench")
    pass_run = os.path.join(build, "bench", "pass_run")

    try:
        with throwaway_user(work, "flb") as user:
            rows = []
            for i in range(runs):
                if i % 2 == 0:
                    alone = pass_alone(pass_run, corpus, work)
                    cli = through_binary(user, binary, corpus)
                else:
                    cli = through_binary(user, binary, corpus)
                    alone = pass_alone(pass_run, corpus, work)
                rows.append((alone, cli))
                print("run %d: pass %.2f s, %.2f s (%d MiB); binary %.2f s, %.2f s (%d MiB; "
                      "its summaries: %.1f s, %.1f s)" % (
                          i + 1, alone[0], alone[1], alone[2] // 1024, cli[0], cli[1],
                          cli[2] // 1024, cli[3][0], cli[3][1]), flush=True)
    finally:
        shutil.rmtree(os.path.join(work, "state"), ignore_errors=True)

    def median(column, side):
        return statistics.median(row[side][column] for row in rows)

    for label, column in (("first backup", 0), ("no-change backup", 1)):
        alone, cli = median(column, 0), median(column, 1)
        print("%s, median of %d: pass %.2f s, binary %.2f s, binary/pass %.3f (+%.1f%%)" % (
            label, runs, alone, cli, cli / alone, (cli / alone - 1) * 100))
    print("peak RSS, median: pass_run %d MiB, binary %d MiB" % (
        median(2, 0) // 1024, median(2, 1) // 1024))


REQUEST = b'{"cmd":"status"}\n'


def control_socket(user):
    """Where the agent of `user` answers."""
    return os.path.join(user.pw_dir, "Library/Application Support/Ferrolune/control.sock")


def connect_as_owner(path):
    """A connection to the agent's socket made as the user it runs as: the
    agent answers no other user, root included. From root the identity is
    taken for the connect alone."""
    s = socket.socket(socket.AF_UNIX)
    owner = os.stat(os.path.dirname(path))
    switch = os.geteuid() == 0 and owner.st_uid != 0
    try:
        if switch:
            os.setegid(owner.st_gid)
            os.seteuid(owner.st_uid)
        try:
            s.connect(path)
        finally:
            if switch:
                os.seteuid(0)
                os.setegid(0)
    except OSError:
        s.close()
        raise
    return s


def ask_once(path):
    """One status round-trip on a fresh connection: its seconds and reply."""
    start = time.monotonic()
    with connect_as_owner(path) as s:
        s.sendall(REQUEST)
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    return time.monotonic() - start, reply


def state_of(reply):
    try:
        value = json.loads(reply)
    except ValueError:
        return None
    return value.get("state") if isinstance(value, dict) else None


if __name__ == "__main__":
    main()
