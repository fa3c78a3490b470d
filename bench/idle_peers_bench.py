"""The agent's status while another process of the same user holds 1,000
idle connections to its control socket: the wall time of `ferrolune status`
beside `/bin/true` in the same run, before the peers come, while they are
held and after they have gone, with a bare status round-trip on the socket
beside them (the command's time is mostly its own start); the agent's
threads and descriptors at each step; and how long after the peers leave
the agent is back to its threads and descriptors of before.

The agent starts as a user unit starts it, at a soft limit of 1024
descriptors under a higher hard one. It runs as a throwaway user whose
backup is set up over a small generated corpus, and is measured once its
start-up pass and upkeep are over.

Needs root (useradd) and the release build. Helpers for the set-up and the
throwaway user are bench/cli_bench.py's and bench/agent_restore_bench.py's.

Usage: python3 bench/idle_peers_bench.py BUILD_DIR [WORK_DIR] [PEERS]
       (defaults /dev/shm/ferrolune-peers-bench, 1000)
"""
import os
import resource
import signal
import socket
import statistics
import sys
import time

from agent_restore_bench import make_small, settled, start_agent
from cli_bench import (ask_once, become, binary_in, control_socket, set_up, throwaway_user,
                       timed)

UNIT_SOFT_LIMIT = 1024
TIMES = 10


def counts(pid):
    """The agent's threads and open descriptors."""
    return (len(os.listdir("/proc/%d/task" % pid)), len(os.listdir("/proc/%d/fd" % pid)))


def median_run(argv, user=None):
    """Median wall seconds of TIMES runs, and the output of the last."""
    runs = [timed(argv, user) for _ in range(TIMES)]
    return statistics.median(r[0] for r in runs), runs[-1][2]


def hold_peers(user, path, count):
    """A process of `user` holding `count` idle connections to `path`; gives
    its pid and the pipe end whose closing lets it go."""
    ready_read, ready_write = os.pipe()
    hold_read, hold_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(ready_read)
            os.close(hold_write)
            resource.setrlimit(resource.RLIMIT_NOFILE, (UNIT_SOFT_LIMIT, UNIT_SOFT_LIMIT))
            become(user)
            held = []
            for _ in range(count):
                s = socket.socket(socket.AF_UNIX)
                s.connect(path)
                held.append(s)
            os.write(ready_write, b"1")
            os.read(hold_read, 1)
        finally:
            os._exit(0)
    os.close(ready_write)
    os.close(hold_read)
    if os.read(ready_read, 1) != b"1":
        raise RuntimeError("the peers could not connect")
    os.close(ready_read)
    return pid, hold_write


def step(label, binary, user, pid):
    status, shown = median_run([binary, "status"], user)
    true, _ = median_run(["/bin/true"])
    asked = [ask_once(control_socket(user)) for _ in range(TIMES)]
    round_trip = statistics.median(a[0] for a in asked)
    threads, fds = counts(pid)
    print("%s: `ferrolune status` %.1f ms, /bin/true %.1f ms, a status round-trip on the socket "
          "%.2f ms (medians of %d); agent %d threads, %d descriptors; status says: %s" % (
              label, status * 1e3, true * 1e3, round_trip * 1e3, TIMES, threads, fds,
              shown.strip().splitlines()[0]), flush=True)
    return threads, fds


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("idle_peers_bench: needs root, to make a throwaway user")
    build = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/dev/shm/ferrolune-peers-bench"
    peers = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    binary = binary_in(build, work, "idle_peers_bench")
    corpus = os.path.join(work, "corpus")
    if not os.path.isdir(corpus):
        make_small(corpus, 1000)
    os.chmod(corpus, 0o755)

    with throwaway_user(work, "flp") as user:
        set_up(user, binary, os.path.join(user.pw_dir, "backup"), corpus)
        path = control_socket(user)
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(UNIT_SOFT_LIMIT, hard), hard))
        try:
            agent = start_agent(user, binary)
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        try:
            settled(user)
            before = step("no peers", binary, user, agent)
            holder, hold = hold_peers(user, path, peers)
            step("%d idle peers held" % peers, binary, user, agent)
            os.close(hold)
            os.waitpid(holder, 0)
            left = time.monotonic()
            while counts(agent)[0] > before[0] or counts(agent)[1] > before[1]:
                if time.monotonic() - left > 60:
                    raise RuntimeError("the agent did not come back to its threads and descriptors")
                time.sleep(0.01)
            print("back to %d threads and %d descriptors %.0f ms after the peers left" % (
                before[0], before[1], (time.monotonic() - left) * 1e3), flush=True)
            step("peers gone", binary, user, agent)
        finally:
            os.kill(agent, signal.SIGTERM)
            os.waitpid(agent, 0)


if __name__ == "__main__":
    main()
