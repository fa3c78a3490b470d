"""The agent's status while a backup pass runs: 200 connections opened at
once to the running `ferrolune daemon`, each asking {"cmd":"status"}, and
the longest time any of them waited for its reply, beside a single status
round-trip measured in the same run, and the same once the pass is over.
Every one must be answered; with no lock held across the pass, the longest
wait while it runs stays near the longest wait with no pass (a held lock
would make it as long as the pass).

The agent runs as a throwaway user whose backup is set up over a generated
corpus of small files; its first pass (every start runs one) is the pass the
requests meet. Rounds repeat while the agent still says "backing up"; a
round whose replies all say so counts. Then five rounds with the agent
idle. The corpus's size is an argument, so that a fast machine can be given
a longer pass.

Needs root (useradd) and the release build. Helpers for the set-up, the
throwaway user, the corpus and starting the agent are bench/cli_bench.py's
and bench/agent_restore_bench.py's.

Usage: python3 bench/status_bench.py BUILD_DIR [WORK_DIR] [FILES] [CONNECTIONS]
       (defaults /dev/shm/ferrolune-status-bench, 100000, 200)
"""
import os
import selectors
import signal
import statistics
import sys
import time

from agent_restore_bench import make_small, start_agent
from cli_bench import (REQUEST, ask_once, binary_in, connect_as_owner, control_socket, set_up,
                       state_of, throwaway_user)

SINGLES = 20
IDLE_ROUNDS = 5


def burst(path, count):
    """`count` connections opened at once, every request sent before any
    reply is read; gives each one's seconds from its connect to its whole
    reply line, and the replies' states (None for a connection that got no
    line)."""
    selector = selectors.DefaultSelector()
    started, replies = {}, {}
    for i in range(count):
        connect_started = time.monotonic()
        s = connect_as_owner(path)
        started[s] = connect_started
        replies[s] = b""
        selector.register(s, selectors.EVENT_READ)
    for s in started:
        s.sendall(REQUEST)
    ended = {}
    deadline = time.monotonic() + 60
    while len(ended) < count and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=1):
            s = key.fileobj
            chunk = s.recv(65536)
            replies[s] += chunk
            if not chunk or replies[s].endswith(b"\n"):
                ended[s] = time.monotonic()
                selector.unregister(s)
    seconds = [ended[s] - started[s] for s in ended]
    states = [state_of(replies[s]) if s in ended else None for s in started]
    for s in started:
        s.close()
    selector.close()
    return seconds, states


def one_round(path, connections):
    """A single round-trip (median and longest of SINGLES) and a burst: the
    row and every state the replies gave."""
    singles, states = [], []
    for _ in range(SINGLES):
        seconds, reply = ask_once(path)
        singles.append(seconds)
        states.append(state_of(reply))
    waits, burst_states = burst(path, connections)
    if None in burst_states:
        raise RuntimeError("%d of %d connections got no reply" % (
            burst_states.count(None), connections))
    row = (statistics.median(singles), max(singles), max(waits), statistics.median(waits))
    return row, states + burst_states


def show(label, row, connections):
    print("%s: single round-trip %.2f ms (longest %.2f ms); %d at once: all answered, longest "
          "%.2f ms, median %.2f ms" % (label, row[0] * 1e3, row[1] * 1e3, connections,
                                       row[2] * 1e3, row[3] * 1e3), flush=True)


def rounds(path, connections):
    """Rounds while the first pass runs; gives the rows of those that fell
    wholly inside it."""
    rows = []
    while True:
        row, states = one_round(path, connections)
        if any(s != "backing up" for s in states):
            return rows
        rows.append(row)
        show("round %d" % len(rows), row, connections)


def idle_rounds(path, connections, count):
    """The same rounds once the pass is over, to tell what the pass costs
    the answers from what 200 answers at once cost anyway."""
    for _ in range(1200):
        if state_of(ask_once(path)[1]) == "idle":
            break
        time.sleep(0.1)
    rows = []
    for i in range(count):
        row, _ = one_round(path, connections)
        rows.append(row)
        show("idle round %d" % (i + 1), row, connections)
    return rows


def wait_for_pass(path):
    for _ in range(600):
        _, reply = ask_once(path)
        if state_of(reply) == "backing up":
            return
        time.sleep(0.05)
    raise RuntimeError("the agent's first pass did not start")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("status_bench: needs root, to make a throwaway user")
    build = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/dev/shm/ferrolune-status-bench"
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000
    connections = int(sys.argv[4]) if len(sys.argv) > 4 else 200
    binary = binary_in(build, work, "status_bench")
    corpus = os.path.join(work, "corpus-%d" % files)
    if not os.path.isdir(corpus):
        make_small(corpus, files)
    os.chmod(corpus, 0o755)

    with throwaway_user(work, "fls") as user:
        set_up(user, binary, os.path.join(user.pw_dir, "backup"), corpus)
        path = control_socket(user)
        agent = start_agent(user, binary)
        try:
            wait_for_pass(path)
            rows = rounds(path, connections)
            idle = idle_rounds(path, connections, IDLE_ROUNDS)
        finally:
            os.kill(agent, signal.SIGTERM)
            os.waitpid(agent, 0)
    if not rows:
        sys.exit("status_bench: the pass ended before a whole round: give a larger corpus")
    single = statistics.median(r[0] for r in rows)
    longest = max(r[2] for r in rows)
    print("while a pass runs, %d rounds: single status round-trip %.2f ms (median); longest of "
          "%d at once %.2f ms, %.1f times the single round-trip" % (
              len(rows), single * 1e3, connections, longest * 1e3, longest / single))
    print("with no pass, %d rounds: single status round-trip %.2f ms (median); longest of %d at "
          "once %.2f ms" % (len(idle), statistics.median(r[0] for r in idle) * 1e3, connections,
                            max(r[2] for r in idle) * 1e3))


if __name__ == "__main__":
    main()
