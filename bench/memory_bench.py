"""The agent's memory once its work is over: the resident size of a running
`ferrolune daemon` a minute after each heavy job ends (a pass over a
generated corpus, each of three whole restores one after another, a check
that reads every pack), beside its resident size once it had started and
settled with nothing to back up. An agent that gives back what a job held
stays near its start-up size however big the job was, and however many
jobs it did; the target is at most 1.5 times that size.

The agent runs as a throwaway user whose backup is set up over a folder
that is empty at start-up; the corpus (one large file of random bytes, and
small files) is written into it once the agent has settled, and
`ferrolune backup-now` asks for the pass. Restore and check are asked at a
pseudo-terminal, as a person would, and the agent does them. The corpus's
size is an argument; the work folder needs room for it three times over
(the corpus, its backup and a restore).

Needs root (useradd) and the release build. Helpers for the set-up, the
throwaway user and starting the agent are bench/cli_bench.py's and
bench/agent_restore_bench.py's.

Usage: python3 bench/memory_bench.py BUILD_DIR [WORK_DIR] [CORPUS_MIB] [QUIET_SECONDS]
       (defaults /tmp/ferrolune-memory-bench, 2048, 60)
"""
import os
import shutil
import signal
import sys
import time

from agent_restore_bench import at_terminal, make_large, make_small, settled, start_agent
from cli_bench import binary_in, set_up, throwaway_user, timed

LIMIT = 1.5
RESTORES = 3


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS for %d" % pid)


def after(user, pid, quiet):
    """The agent's resident size once it has been idle for `quiet` seconds."""
    settled(user, quiet_seconds=2.0, most_seconds=3600)
    time.sleep(quiet)
    return rss_mib(pid)


def set_up_empty(user, binary):
    """A backup of the user's empty Documents folder; gives that folder."""
    corpus = os.path.join(user.pw_dir, "Documents")
    os.makedirs(corpus)
    os.chown(corpus, user.pw_uid, user.pw_gid)
    set_up(user, binary, os.path.join(user.pw_dir, "backup"), corpus)
    return corpus


def write_corpus(folder, mib, user):
    large = os.path.join(folder, "large")
    make_large(large, mib * 7 // 8)
    make_small(os.path.join(folder, "small"), max(1, mib * 16))  # 8 KB on average: an eighth
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            os.chown(os.path.join(top, name), user.pw_uid, user.pw_gid)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("memory_bench: needs root, to make a throwaway user")
    build = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/tmp/ferrolune-memory-bench"
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 2048
    quiet = float(sys.argv[4]) if len(sys.argv) > 4 else 60.0
    binary = binary_in(build, work, "memory_bench")

    with throwaway_user(work, "flm") as user:
        corpus = set_up_empty(user, binary)
        agent = start_agent(user, binary)
        rows = []
        try:
            started = after(user, agent, quiet)
            print("after start-up: %.1f MiB" % started, flush=True)
            write_corpus(corpus, mib, user)
            timed([binary, "backup-now"], user)
            rows.append(("a %d MiB pass" % mib, after(user, agent, quiet)))
            out = os.path.join(user.pw_dir, "out")
            for i in range(RESTORES):
                # A restore's buffers kept for the next one would show as
                # growth from one to the next.
                at_terminal(user, [binary, "restore", "--to", out])
                shutil.rmtree(out)
                rows.append(("whole restore %d of %d" % (i + 1, RESTORES),
                             after(user, agent, quiet)))
            at_terminal(user, [binary, "check", "--sample", "1"])
            rows.append(("a check of every pack", after(user, agent, quiet)))
        finally:
            os.kill(agent, signal.SIGTERM)
            os.waitpid(agent, 0)
    for label, size in rows:
        print("%.0f s after %s: %.1f MiB, %.2f times the size after start-up (target at most "
              "%.1f)" % (quiet, label, size, size / started, LIMIT), flush=True)


if __name__ == "__main__":
    main()
