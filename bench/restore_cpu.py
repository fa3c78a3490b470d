"""What a restore costs the machine, before and after a change: two
binaries (an older build and the release tree's) restore the same backup,
beside `cp -a` of the same tree, interleaved in one run (the order turned
each run). For each corpus it prints the medians of wall time, processor
time (user + system), peak RSS and minor page faults of the three, the
after/before ratio of processor and wall time, and then the system calls
per file of one traced run of each (`strace -c -f`), call by call.

Two corpora: many small files (1-16 KiB of random bytes, in folders of
1,000) and a few large ones (each half random bytes, half a repeating
text, in 1 MiB runs). Each is backed up once, with the release tree's
binary, into a local-folder backup; both binaries restore from it with no
agent running, at a pseudo-terminal.

Beside them, the kernel's floor for the same files (bench/kernel_floor.py):
a C program that only makes them, on one thread under their names ("plain
1"), and on as many threads as this process may use cores, times set, in
three ways: a temporary renamed into place ("rename+time N"), unnamed and
linked into place ("tmpfile+time N"; "tmpfile+time apart N" with each
thread in folders of its own, as the restore's readers are), and under
their names ("plain+time N"), so that what the restore spends beyond the
system's own cost of making the files shows. (bench/kernel_floor.py run alone measures more
ways: thread counts, and each way without the time set.)

Limits it prints beside the figures: processor time after <= 0.4 of
before, wall time no worse, system calls per small file within 1.5 times
cp -a's, the large files' peak RSS no more than the small files', the small
files' wall time within 1.5 times cp -a's.

Needs root (useradd), strace, and the release build. The corpora, backups
and restores are removed as each corpus is done.

Usage: python3 bench/restore_cpu.py BEFORE_BINARY BUILD_DIR [WORK_DIR] [RUNS] [SMALL_FILES]
                                    [LARGE_FILES] [LARGE_MIB]
       (defaults /dev/shm/ferrolune-restore-cpu, 3 runs, 200000 small files,
        4 large files of 1024 MiB)
"""
import os
import random
import re
import shutil
import statistics
import subprocess
import sys

from agent_restore_bench import at_terminal, backed_up
from cli_bench import binary_in, throwaway_user, timed
import kernel_floor
from restore_scale import make_files

CPU_LIMIT = 0.4
CALLS_LIMIT = 1.5
WALL_LIMIT = 1.5


def make_large(folder, count, mib):
    rng = random.Random(count * mib)
    text = (b"a line that repeats, so that it compresses well; " * 21000)[:1 << 20]
    for i in range(count):
        with open(os.path.join(folder, "large%d.bin" % i), "wb") as f:
            for m in range(mib):
                f.write(rng.randbytes(1 << 20) if m % 2 == 0 else text)
    os.chmod(folder, 0o755)


# What /usr/bin/time adds to the output of the program it runs.
TIME_FORMAT = "time: %e wall %U user %S system %M KiB %R minor"


def figures_in(text):
    """Wall seconds, user + system seconds, peak RSS in MiB and minor page
    faults, from the line TIME_FORMAT printed."""
    found = re.search(r"time: ([\d.]+) wall ([\d.]+) user ([\d.]+) system (\d+) KiB (\d+) minor",
                      text)
    if not found:
        raise RuntimeError("no figures in:\n" + text)
    wall, user, system, kib, minor = found.groups()
    return float(wall), float(user) + float(system), int(kib) / 1024, int(minor)


def calls_by_name(path):
    """The call counts of an `strace -c` summary."""
    calls = {}
    for line in open(path):
        fields = line.split()
        if len(fields) >= 5 and re.fullmatch(r"[\d.]+", fields[0]) and fields[-1] != "total":
            calls[fields[-1]] = int(fields[3])
    return calls


THREADS = len(os.sched_getaffinity(0))
FLOORS = {"floor " + row[0]: row for row in kernel_floor.variants(THREADS)
          if row[0] in ("plain 1", "rename+time %d" % THREADS, "tmpfile+time %d" % THREADS,
                        "tmpfile+time apart %d" % THREADS, "plain+time %d" % THREADS)}
COPIES = ("cp -a",) + tuple(FLOORS)  # run as root, into a folder of the work's


class Corpus:
    def __init__(self, user, binaries, corpus, work, floor):
        self.user, self.binaries, self.corpus = user, binaries, corpus
        self.out = backed_up(user, binaries["after"], corpus)
        self.copy = os.path.join(work, "copy")
        self.trace = os.path.join(user.pw_dir, "trace.txt")  # the user writes it
        # The floor makes the files where the restore does: below the
        # destination, under the corpus's own path.
        self.floor = (floor, kernel_floor.manifest(corpus, work, corpus.strip("/")))

    def argv(self, who):
        if who == "cp -a":
            return ["/bin/cp", "-a", self.corpus, self.copy]
        if who in FLOORS:
            return kernel_floor.argv(self.floor[0], self.floor[1], self.copy, FLOORS[who])
        return [self.binaries[who], "restore", "--to", self.out]

    def once(self, who, traced=False):
        argv = self.argv(who)
        if traced:
            argv = ["/usr/bin/strace", "-c", "-f", "-o", self.trace] + argv
        argv = ["/usr/bin/time", "-f", TIME_FORMAT] + argv
        if who in COPIES:
            if who != "cp -a":
                os.makedirs(self.copy)
            _, _, text = timed(argv)
            remove(self.copy)
        else:
            _, text = at_terminal(self.user, argv)
            remove(self.out)
        return figures_in(text)

    def calls(self, who):
        self.once(who, traced=True)
        calls = calls_by_name(self.trace)
        os.unlink(self.trace)
        return calls


def remove(folder):
    """`folder` and all below it removed, faster than shutil for many
    files."""
    subprocess.run(["rm", "-rf", "--one-file-system", folder], check=True)


def measure(corpus, runs, order=("before", "after") + COPIES):
    """Each of `order` run `runs` times, interleaved, the order turned each
    run; gives each one's figures, run by run."""
    order = list(order)
    figures = {who: [] for who in order}
    for i in range(runs):
        turn = order[i % len(order):] + order[:i % len(order)]
        for who in turn:
            figures[who].append(corpus.once(who))
    return figures


def medians_of(figures):
    """The median of each figure of each one measured."""
    return {who: tuple(statistics.median(f[k] for f in runs_of) for k in range(len(runs_of[0])))
            for who, runs_of in figures.items()}


def table(label, medians):
    """The medians of each one measured, a row each."""
    print("\n%s, medians:" % label)
    print("  %-28s %8s %8s %9s %13s" % ("", "wall s", "cpu s", "RSS MiB", "minor faults"))
    for who, (wall, cpu, rss, minor) in medians.items():
        print("  %-28s %8.2f %8.2f %9.0f %13d" % (who, wall, cpu, rss, minor))


def show(label, files, medians, calls):
    table(label, medians)
    b, a, c = medians["before"], medians["after"], medians["cp -a"]
    print("  after/before: cpu %.2f (limit %.1f), wall %.2f (limit 1.0); after/cp -a wall %.2f" % (
        a[1] / b[1], CPU_LIMIT, a[0] / b[0], a[0] / c[0]))
    for who in FLOORS:
        floor = medians[who][1]
        print("  %s: cpu %.2f s = %.2f of before; after - floor %.2f s" % (
            who, floor, floor / b[1], a[1] - floor))
    names = sorted(set().union(*calls.values()), key=lambda n: -calls["after"].get(n, 0))
    totals = {who: sum(c.values()) / files for who, c in calls.items()}
    print("  system calls per file: after %.2f, before %.2f, cp -a %.2f; after/cp -a %.2f" % (
        totals["after"], totals["before"], totals["cp -a"], totals["after"] / totals["cp -a"]))
    print("    %-18s %9s %9s %9s" % ("call", "after", "before", "cp -a"))
    for name in names:
        row = [calls[who].get(name, 0) / files for who in ("after", "before", "cp -a")]
        if max(row) >= 0.01:
            print("    %-18s %9.2f %9.2f %9.2f" % (name, *row))
    sys.stdout.flush()


def two_binaries(before, build, work, tool):
    """The older binary and the release tree's in `build`, copied into
    `work`, where a throwaway user can run them."""
    binaries = {"after": binary_in(os.path.abspath(build), work, tool)}
    binaries["before"] = os.path.join(work, "ferrolune-before")
    shutil.copy(before, binaries["before"])
    os.chmod(binaries["before"], 0o755)
    return binaries


def made(work, make):
    """The corpus folder in `work`, made afresh by `make`."""
    folder = os.path.join(work, "corpus")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    make(folder)
    return folder


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("restore_cpu: needs root, to make a throwaway user")
    work = sys.argv[3] if len(sys.argv) > 3 else "/dev/shm/ferrolune-restore-cpu"
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    small = int(sys.argv[5]) if len(sys.argv) > 5 else 200_000
    large = int(sys.argv[6]) if len(sys.argv) > 6 else 4
    large_mib = int(sys.argv[7]) if len(sys.argv) > 7 else 1024
    binaries = two_binaries(sys.argv[1], sys.argv[2], work, "restore_cpu")
    print("load before: %s (%d cores, %d for this run)" % (load(), os.cpu_count(), THREADS),
          flush=True)
    floor = kernel_floor.build(work)
    corpora = [("%d files of 1-16 KiB" % small, small, lambda f: make_files(f, small, False)),
               ("%d files of %d MiB" % (large, large_mib), large,
                lambda f: make_large(f, large, large_mib))]
    rss = {}
    with throwaway_user(work, "frc") as user:
        for label, files, make in corpora:
            folder = made(work, make)
            corpus = Corpus(user, binaries, folder, work, floor)
            medians = medians_of(measure(corpus, runs))
            calls = {who: corpus.calls(who) for who in ("after", "before", "cp -a")}
            show(label, files, medians, calls)
            rss[label] = medians["after"][2]
            remove(os.path.join(user.pw_dir, "backup"))
            remove(folder)
    small_rss, large_rss = rss.values()
    print("\npeak RSS after: large files %.0f MiB, small files %.0f MiB (limit: large <= small)" % (
        large_rss, small_rss))
    print("load after: %s" % load(), flush=True)


if __name__ == "__main__":
    main()
