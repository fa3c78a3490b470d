#!/bin/bash
# What the agent's looks cost while folders are past the watch limit: each is
# a full no-change walk of the home (the pass of bench/pass_run with nothing
# changed). Times it over a generated home of 200,000 small files in 20,000
# folders (made once), beside the kernel's floor measured in the same run: a
# few lines of C, compiled ad hoc, that list every folder (getdents64) and
# read every entry's metadata (statx), on one thread, as the walk must at
# the least. Prints wall and processor time (user + system) of each, their
# ratio, and the share of one core that a look every LOOK seconds costs.
#
# Usage: bench/unwatched_walk_bench.sh BUILD_DIR [WORK_DIR]
#   (default WORK_DIR /dev/shm/ferrolune-unwatched)
# Environment: RUNS (default 5), LOOK (seconds between looks, default 180,
#   the agent's own).
set -euo pipefail
build=$1
work=${2:-/dev/shm/ferrolune-unwatched}
runs=${RUNS:-5}
look=${LOOK:-180}
home=$work/home
mkdir -p "$work"

if [ ! -d "$home" ]; then
  python3 - "$home" <<'PY'
import os, random, sys
root, rng = sys.argv[1], random.Random(1)
for top in range(200):
    for sub in range(100):
        d = os.path.join(root, "t%d" % top, "s%d" % sub)
        os.makedirs(d)
        for f in range(10):
            with open(os.path.join(d, "f%d" % f), "wb") as out:
                out.write(rng.randbytes(rng.randint(0, 2048)))
PY
fi
echo "home: $(find "$home" -type f | wc -l) files in $(find "$home" -type d | wc -l) folders"

floor=$work/walk_floor
cat > "$floor.c" <<'C'
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static long entries;
static void walk(int dir) {
  char buf[32768];
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct dirent64* d = (struct dirent64*)(buf + at);
      at += d->d_reclen;
      if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, "..")) continue;
      struct statx st;
      if (statx(dir, d->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st)) continue;
      ++entries;
      if (S_ISDIR(st.stx_mode)) {
        int sub = openat(dir, d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub >= 0) { walk(sub); close(sub); }
      }
    }
  }
}
int main(int argc, char** argv) {
  int root = open(argv[1], O_RDONLY | O_DIRECTORY);
  walk(root);
  printf("%ld entries\n", entries);
  return 0;
}
C
cc -O2 -o "$floor" "$floor.c"

rm -rf "$work/backup" "$work/state" "$work/state.key"
"$build/bench/pass_run" --once "$home" "$work/backup" "$work/state" >/dev/null  # the first backup

# Wall and processor seconds of a command, as "wall cpu".
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The walk's figures are the pass's own, as pass_run prints them: a look
# starts no process and opens no backup.
: > "$work/walk"; : > "$work/floor"
for _ in $(seq "$runs"); do
  "$build/bench/pass_run" --once "$home" "$work/backup" "$work/state" |
    sed -n 's/^one pass: \([0-9.]*\) s, .*, \([0-9.]*\) s of processor time$/\1 \2/p' >> "$work/walk"
  timed "$floor" "$home" >> "$work/floor"
done
walk_wall=$(cut -d' ' -f1 "$work/walk" | median); walk_cpu=$(cut -d' ' -f2 "$work/walk" | median)
floor_wall=$(cut -d' ' -f1 "$work/floor" | median); floor_cpu=$(cut -d' ' -f2 "$work/floor" | median)
echo "no-change walk (median of $runs): wall $walk_wall s, processor $walk_cpu s"
echo "floor, getdents64 + statx on one thread: wall $floor_wall s, processor $floor_cpu s"
awk -v w="$walk_wall" -v c="$walk_cpu" -v fw="$floor_wall" -v fc="$floor_cpu" -v l="$look" 'BEGIN {
  printf "walk / floor: wall %.2f, processor %.2f\n", w / fw, c / fc
  printf "a look every %d s: %.2f%% of one core\n", l, 100 * c / l
}'
rm -rf "$work/backup" "$work/state" "$work/state.key"
