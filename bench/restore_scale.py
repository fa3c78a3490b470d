"""How a restore scales with the file count: three corpora (50,000 and
200,000 files of 1-16 KiB, and 1,000,000 empty files, the same bytes every
time), each backed up once with the release binary into its own local-folder
backup, then restored with no agent running (the restore in its own
process), beside `cp -a` of the same tree in the same run, the order of the
two swapped each run. Prints the medians of wall time and of peak RSS (from
`/usr/bin/time -v`), the ratio of the restore's time to the copy's, and the
machine's load, beside the limits: a restore of the 200,000 files within
1.5 times the copy's time, and a peak RSS under 160 MiB for every corpus.

Each corpus, its backup, its restore and its copy are removed once it is
measured. Needs root (useradd) and the release build; the helpers for the
set-up, the throwaway user and the pseudo-terminal are those of
bench/cli_bench.py and bench/agent_restore_bench.py.

Usage: python3 bench/restore_scale.py BUILD_DIR [WORK_DIR] [RUNS] [COUNTS]
       (defaults /dev/shm/ferrolune-restore-scale, 3 runs,
        COUNTS "50000,200000,1000000:empty")
"""
import os
import random
import re
import shutil
import statistics
import sys

from agent_restore_bench import at_terminal, backed_up
from cli_bench import binary_in, throwaway_user, timed

RSS_LIMIT_MIB = 160
TIME_LIMIT = 1.5  # restore / cp -a, for the 200,000 small files


def make_files(folder, count, empty):
    """`count` files in folders of at most 1,000, each 1-16 KiB of random
    bytes (or empty)."""
    rng = random.Random(count)
    for i in range(count):
        d = os.path.join(folder, "d%d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%d" % i), "wb") as f:
            if not empty:
                f.write(rng.randbytes(rng.randint(1024, 16384)))
    os.chmod(folder, 0o755)


def peak_mib(text):
    found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    if not found:
        raise RuntimeError("no peak RSS in:\n" + text)
    return int(found.group(1)) / 1024


def one_corpus(user, binary, corpus, work, runs):
    out = backed_up(user, binary, corpus)
    copy = os.path.join(work, "copy")
    restores, copies = [], []

    def restore():
        seconds, text = at_terminal(user, ["/usr/bin/time", "-v", binary, "restore", "--to", out])
        shutil.rmtree(out)
        restores.append((seconds, peak_mib(text)))

    def cp():
        seconds, _, text = timed(["/usr/bin/time", "-v", "/bin/cp", "-a", corpus, copy])
        shutil.rmtree(copy)
        copies.append((seconds, peak_mib(text)))

    for i in range(runs):
        for step in ((restore, cp) if i % 2 == 0 else (cp, restore)):
            step()
    shutil.rmtree(os.path.join(user.pw_dir, "backup"), ignore_errors=True)

    def medians(pairs):
        return statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs)

    return medians(restores), medians(copies)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("restore_scale: needs root, to make a throwaway user")
    build = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/dev/shm/ferrolune-restore-scale"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    counts = sys.argv[4] if len(sys.argv) > 4 else "50000,200000,1000000:empty"
    binary = binary_in(build, work, "restore_scale")
    print("load before: %s" % " ".join(open("/proc/loadavg").read().split()[:3]), flush=True)
    print("%-22s %9s %9s %7s %9s %9s   limits" % ("corpus", "restore s", "cp -a s", "ratio",
                                               "RSS MiB", "cp RSS"), flush=True)
    with throwaway_user(work, "frs") as user:
        for spec in counts.split(","):
            count, _, kind = spec.partition(":")
            empty = kind == "empty"
            corpus = os.path.join(work, "corpus")
            shutil.rmtree(corpus, ignore_errors=True)
            os.makedirs(corpus)
            make_files(corpus, int(count), empty)
            (restore, rss), (copy, cp_rss) = one_corpus(user, binary, corpus, work, runs)
            shutil.rmtree(corpus)
            label = "%s %s files" % (count, "empty" if empty else "1-16 KiB")
            limits = "RSS < %d MiB" % RSS_LIMIT_MIB
            if int(count) == 200_000 and not empty:
                limits += ", ratio <= %.1f" % TIME_LIMIT
            print("%-22s %9.2f %9.2f %7.2f %9.0f %9.0f   %s" % (
                label, restore, copy, restore / copy, rss, cp_rss, limits), flush=True)
    print("load after: %s (%d cores)" % (" ".join(open("/proc/loadavg").read().split()[:3]),
                                         os.cpu_count()), flush=True)


if __name__ == "__main__":
    main()
