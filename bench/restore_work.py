"""What a big restore costs beside the work it must do, before and after a
change: two binaries (an older build and the release tree's) restore the
same local-folder backup, its packs in the page cache, with no agent
running, at a pseudo-terminal, interleaved in one run (the order turned
each run), beside `cp -a` of the same tree and the decoding alone.

A few large files (each half random bytes, half a repeating text, in 1 MiB
runs, as bench/restore_cpu.py makes them):
- processor time (user + system), wall time, peak RSS and minor page faults
  of each binary's restore on all the cores this process may use, and of
  the same restore held to cores 0-3 (`taskset -c 0-3`): threads that
  decode ahead of what the writers can take cost processor time on more
  cores and finish no sooner;
- one profile of each binary's restore (`perf record -e cpu-clock`, as root,
  so that the kernel's side counts too): the share of the samples in
  functions named memset, and the top symbols of each; and the mappings
  each made and undone (mmap, munmap) in one run traced with `strace -f`;
- the first backup of the same files into a fresh local-folder backup,
  each binary's own, timed the same way.
Many small files (1-16 KiB of random bytes, in folders of 1,000): each
binary's restore and `cp -a`, the same figures.

Beside both, the decoding alone (bench/decode_run, built with the release
tree): the same files cut by the backup's chunker, compressed where the
backup would and sealed, then each distinct blob opened (AES-256-GCM),
decompressed and checked (keyed BLAKE3) as the restore does, in buffers
kept between blobs; its processor seconds, the median of the runs, are
the work no restore can skip.

It prints the medians, then each ratio with the range of the runs' own
ratios (run i of one against run i of the other) beside its limit, and
"ok", "within noise" (the median is past the limit but some run is not)
or "OVER". Limits, the large files: processor time after <= 0.5 of before,
wall time after/before <= 1.0, minor page faults after <= 0.2 of before,
memset <= 5% of the profile after, processor time on all cores <= 1.3
times that on cores 0-3, peak RSS after/before <= 1.0; the small files:
processor and wall time after/before <= 1.0; the first backup: processor
and wall time after/before <= 1.0.

The agent's own memory after three restores is bench/memory_bench.py's.

Needs root (useradd), perf, strace, taskset, /usr/bin/time and the release
tree's ferrolune and bench/decode_run. The work folder needs room for the
large files three times over (the files, the backup, and a restore or a
copy, each removed once timed); each corpus is removed once it is
measured.

Usage: python3 bench/restore_work.py BEFORE_BINARY BUILD_DIR [WORK_DIR] [RUNS] [SMALL_FILES]
                                     [LARGE_FILES] [LARGE_MIB]
       (defaults /dev/shm/ferrolune-restore-work, 3 runs, 200000 small files,
        4 large files of 1024 MiB)
"""
import os
import re
import statistics
import subprocess
import sys

from agent_restore_bench import at_terminal, fresh_set_up
from cli_bench import throwaway_user, timed
from restore_cpu import (TIME_FORMAT, Corpus, figures_in, load, made, make_large, measure,
                         medians_of, remove, table, two_binaries)
from restore_scale import make_files

WALL, CPU, RSS, FAULTS = range(4)  # the figures of restore_cpu.figures_in
CPU_LIMIT = 0.5
WALL_LIMIT = 1.0
FAULTS_LIMIT = 0.2
MEMSET_LIMIT = 5.0  # per cent of the profile's samples
PINNED_LIMIT = 1.3  # processor time on all cores / on cores 0-3
RSS_LIMIT = 1.0
NO_WORSE = 1.0
PINNED = ", cores 0-3"
PERF = "/usr/bin/perf"
TOP_SYMBOLS = 8
THREADS = len(os.sched_getaffinity(0))
CAN_PIN = {0, 1, 2, 3} <= os.sched_getaffinity(0)


class Restores(Corpus):
    """restore_cpu's corpus, each binary's restore also held to cores 0-3."""

    def argv(self, who):
        if who.endswith(PINNED):
            return ["/usr/bin/taskset", "-c", "0-3"] + super().argv(who[:-len(PINNED)])
        return super().argv(who)


def judge(what, figures, k, over, under, limit):
    """Prints the ratio of figure `k` of `over` to `under` (of the medians,
    and the range of the runs' own) beside `limit`."""
    med = (statistics.median(f[k] for f in figures[over]) /
           statistics.median(f[k] for f in figures[under]))
    runs = [a[k] / b[k] for a, b in zip(figures[over], figures[under]) if b[k]]
    verdict = "ok" if med <= limit else "within noise" if min(runs) <= limit else "OVER"
    print("  %s %.2f (runs %.2f-%.2f; limit <= %.2f): %s" % (
        what, med, min(runs), max(runs), limit, verdict), flush=True)


def decode_alone(decode_run, corpus, runs):
    """The median processor seconds of decoding the corpus's blobs alone,
    and the program's line of the last run."""
    seconds = []
    for _ in range(runs):
        _, _, text = timed([decode_run, corpus, str(THREADS)])
        found = re.search(r"cpu ([\d.]+) s", text)
        if not found:
            raise RuntimeError("no figures in:\n" + text)
        seconds.append(float(found.group(1)))
    return statistics.median(seconds), text.strip()


def show_decode(decode, after):
    seconds, line = decode
    print("  %s\n  decode alone, median: cpu %.2f s; after's restore spends %.2f s more "
          "(%.1f times)" % (line, seconds, after[CPU] - seconds, after[CPU] / seconds), flush=True)


def profile(corpus, who, work):
    """The share (per cent) of the samples of one profiled restore in
    functions named memset, and its symbols by share, largest first."""
    data = os.path.join(work, "perf.data")
    at_terminal(corpus.user, corpus.argv(who),
                as_root=[PERF, "record", "-q", "-e", "cpu-clock", "-o", data, "--"])
    remove(corpus.out)
    report = subprocess.run([PERF, "report", "-i", data, "--stdio", "-F", "overhead,sym", "-q"],
                            capture_output=True, text=True, check=True).stdout
    os.unlink(data)
    rows = []
    for line in report.splitlines():
        found = re.match(r"\s*([\d.]+)%\s+(\[.\] .*\S)", line)
        if found:
            rows.append((float(found.group(1)), found.group(2)))
    return sum(share for share, symbol in rows if "memset" in symbol), rows


def show_profiles(profiles):
    after, before = profiles["after"][0], profiles["before"][0]
    verdict = "ok" if after <= MEMSET_LIMIT else "OVER"
    print("  memset in the profile: after %.1f%% (limit <= %.0f%%): %s; before %.1f%%" % (
        after, MEMSET_LIMIT, verdict, before))
    for who, (_, rows) in profiles.items():
        print("  top symbols, %s:" % who)
        for share, symbol in rows[:TOP_SYMBOLS]:
            print("    %6.2f%%  %s" % (share, symbol))
    sys.stdout.flush()


def first_backups(user, binaries, corpus, runs):
    """Each binary's first backup of `corpus` into a fresh local-folder
    backup (set up by that binary), interleaved; the figures run by run."""
    figures = {"before": [], "after": []}
    for i in range(runs):
        for who in ("before", "after") if i % 2 == 0 else ("after", "before"):
            fresh_set_up(user, binaries[who], corpus)
            _, _, text = timed(["/usr/bin/time", "-f", TIME_FORMAT, binaries[who], "backup-now"],
                               user)
            figures[who].append(figures_in(text))
    remove(os.path.join(user.pw_dir, "backup"))
    return figures


def large_files(user, binaries, folder, work, runs, decode_run, label):
    backups = first_backups(user, binaries, folder, runs)
    corpus = Restores(user, binaries, folder, work, None)
    order = ["before", "after"] + (["before" + PINNED, "after" + PINNED] if CAN_PIN else [])
    figures = measure(corpus, runs, order + ["cp -a"])
    decode = decode_alone(decode_run, folder, runs)
    profiles = {who: profile(corpus, who, work) for who in ("after", "before")}
    calls = {who: corpus.calls(who) for who in ("after", "before")}
    medians = medians_of(figures)
    table(label, medians)
    show_decode(decode, medians["after"])
    print("  after/cp -a: wall %.2f, cpu %.2f" % (
        medians["after"][WALL] / medians["cp -a"][WALL],
        medians["after"][CPU] / medians["cp -a"][CPU]))
    judge("cpu after/before", figures, CPU, "after", "before", CPU_LIMIT)
    judge("wall after/before", figures, WALL, "after", "before", WALL_LIMIT)
    judge("minor faults after/before", figures, FAULTS, "after", "before", FAULTS_LIMIT)
    judge("peak RSS after/before", figures, RSS, "after", "before", RSS_LIMIT)
    if CAN_PIN:
        judge("cpu on %d cores / on cores 0-3, after" % THREADS, figures, CPU, "after",
              "after" + PINNED, PINNED_LIMIT)
        judge("cpu on %d cores / on cores 0-3, before" % THREADS, figures, CPU, "before",
              "before" + PINNED, PINNED_LIMIT)
    else:
        print("  (cores 0-3 are not all this run's: no restore held to them)")
    show_profiles(profiles)
    print("  mappings made and undone, one traced run each: %s" % "; ".join(
        "%s %d mmap, %d munmap" % (who, c.get("mmap", 0), c.get("munmap", 0))
        for who, c in calls.items()), flush=True)
    table("first backup of the same files", medians_of(backups))
    judge("first backup: cpu after/before", backups, CPU, "after", "before", NO_WORSE)
    judge("first backup: wall after/before", backups, WALL, "after", "before", NO_WORSE)


def small_files(user, binaries, folder, work, runs, decode_run, label):
    corpus = Restores(user, binaries, folder, work, None)
    figures = measure(corpus, runs, ["before", "after", "cp -a"])
    decode = decode_alone(decode_run, folder, runs)
    medians = medians_of(figures)
    table(label, medians)
    show_decode(decode, medians["after"])
    judge("cpu after/before", figures, CPU, "after", "before", NO_WORSE)
    judge("wall after/before", figures, WALL, "after", "before", NO_WORSE)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("restore_work: needs root, to make a throwaway user and to profile")
    for tool in (PERF, "/usr/bin/strace", "/usr/bin/taskset", "/usr/bin/time", "/usr/bin/setpriv"):
        if not os.access(tool, os.X_OK):
            sys.exit("restore_work: needs %s" % tool)
    build = os.path.abspath(sys.argv[2])
    work = sys.argv[3] if len(sys.argv) > 3 else "/dev/shm/ferrolune-restore-work"
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    small = int(sys.argv[5]) if len(sys.argv) > 5 else 200_000
    large = int(sys.argv[6]) if len(sys.argv) > 6 else 4
    large_mib = int(sys.argv[7]) if len(sys.argv) > 7 else 1024
    decode_run = os.path.join(build, "bench", "decode_run")
    if not os.access(decode_run, os.X_OK):
        sys.exit("restore_work: no bench/decode_run in %s: build the release tree first" % build)
    binaries = two_binaries(sys.argv[1], build, work, "restore_work")
    print("load before: %s (%d cores, %d for this run)" % (load(), os.cpu_count(), THREADS),
          flush=True)
    corpora = [("%d files of %d MiB" % (large, large_mib), large_files,
                lambda f: make_large(f, large, large_mib)),
               ("%d files of 1-16 KiB" % small, small_files, lambda f: make_files(f, small, False))]
    with throwaway_user(work, "frw") as user:
        for label, run, make in corpora:
            folder = made(work, make)
            run(user, binaries, folder, work, runs, decode_run, label)
            remove(os.path.join(user.pw_dir, "backup"))
            remove(folder)
    print("\nload after: %s" % load(), flush=True)


if __name__ == "__main__":
    main()
