"""What one start of the program costs: `ferrolune --version`, and
`ferrolune status` answered by an idle agent, beside `/bin/true` (the cost
of starting any process from here) and `curl --version` (a program of
similar size and libraries), run in turns in the same run, as a throwaway
user. Prints the median and the 90th percentile of each, and the ratio of
`ferrolune --version` to `curl --version` (target at most 1.2) and the
median of `status` (target under 50 ms on an idle machine), with the
machine's load beside them: a loaded machine stretches every figure.

Needs root (useradd) and the release build. Helpers for the set-up, the
throwaway user and starting the agent are bench/cli_bench.py's,
bench/agent_restore_bench.py's and bench/memory_bench.py's.

Usage: python3 bench/start_bench.py BUILD_DIR [WORK_DIR] [RUNS]
       (defaults /tmp/ferrolune-start-bench, 200)
"""
import os
import shutil
import signal
import statistics
import sys

from agent_restore_bench import settled, start_agent
from cli_bench import binary_in, throwaway_user, timed
from memory_bench import set_up_empty

VERSION_LIMIT = 1.2
STATUS_LIMIT_MS = 50


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("start_bench: needs root, to make a throwaway user")
    build = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/tmp/ferrolune-start-bench"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    binary = binary_in(build, work, "start_bench")
    curl = shutil.which("curl")
    if not curl:
        sys.exit("start_bench: curl is not installed")
    commands = {
        "/bin/true": ["/bin/true"],
        "curl --version": [curl, "--version"],
        "ferrolune --version": [binary, "--version"],
        "ferrolune status (idle agent)": [binary, "status"],
    }
    seconds = {label: [] for label in commands}
    with throwaway_user(work, "flt") as user:
        set_up_empty(user, binary)
        agent = start_agent(user, binary)
        try:
            settled(user)
            for i in range(runs):
                order = list(commands.items())
                for label, argv in (order if i % 2 == 0 else order[::-1]):
                    seconds[label].append(timed(argv, user)[0])
        finally:
            os.kill(agent, signal.SIGTERM)
            os.waitpid(agent, 0)
    print("load average over the last minute: %.2f on %d cores" % (os.getloadavg()[0],
                                                                   os.cpu_count()))
    for label, values in seconds.items():
        print("%-30s median %.2f ms, 90th percentile %.2f ms (%d runs)" % (
            label, statistics.median(values) * 1e3, percentile(values, 0.9) * 1e3, runs))
    ratio = statistics.median(seconds["ferrolune --version"]) / statistics.median(
        seconds["curl --version"])
    print("ferrolune --version / curl --version: %.2f (target at most %.1f)" % (
        ratio, VERSION_LIMIT))
    print("ferrolune status with an idle agent: median %.2f ms (target under %d ms)" % (
        statistics.median(seconds["ferrolune status (idle agent)"]) * 1e3, STATUS_LIMIT_MS))


if __name__ == "__main__":
    main()
