#!/bin/bash
# Times backup passes over three corpora through the pass driver of one or
# two release trees (today's and a new one, interleaved so both see the same
# machine), beside limits measured in the same run:
#   big    four files of 1 GiB, two text-like and two random;
#   small  200,000 files of 1-16 KiB;
#   share  a copy of this machine's /usr/share.
# For each: the first backup, a no-change backup, one changed file (a MiB
# rewritten in the middle of the largest file), and 1% of the files touched
# (new times, same bytes), each with its wall time, processor time (user +
# system) and peak memory (/usr/bin/time -v). The corpus is read into the
# page cache before each first backup and each limit. Limits: `tar cf - | zstd -1
# -T<threads>` of the corpus to /dev/null (backup) and `find -printf` (walk).
#
# A corpus is made, measured and deleted before the next, so the disk holds
# one at a time; backups go to /dev/shm and are deleted after each binary.
#
# Usage: bench/corpora.sh PASS_RUN [BEFORE_PASS_RUN] 
# Environment: WORK (default /tmp/ferrolune-corpora), BACKUPS (default
#   /dev/shm/ferrolune-corpora), CORPORA (default "big small share"),
#   BIG_MIB (default 1024), SMALL_FILES (default 200000), THREADS (the
#   pass's workers, default 4: the pass's own default), ROUNDS (default 1).
set -euo pipefail
after=$(realpath "$1")
before=${2:+$(realpath "$2")}
work=${WORK:-/tmp/ferrolune-corpora}
backups=${BACKUPS:-/dev/shm/ferrolune-corpora}
threads=${THREADS:-4}
rounds=${ROUNDS:-1}
here=$(dirname "$(realpath "$0")")
mkdir -p "$work" "$backups"

printf '# %s, %s cores, load:%s\n' "$(date -u +%FT%TZ)" "$(nproc)" "$(uptime | sed 's/.*load average://')"
printf '%-6s %-12s %-7s %8s %8s %9s\n' corpus step binary wall_s cpu_s peak_MiB

# Runs a command under /usr/bin/time -v and prints one row.
timed() {
  local corpus=$1 step=$2 who=$3
  shift 3
  local log
  log=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { cat "$log" >&2; rm -f "$log"; return 1; }
  awk -v c="$corpus" -v s="$step" -v w="$who" '
    /User time/ {u=$NF} /System time/ {y=$NF} /Maximum resident/ {m=$NF}
    /Elapsed \(wall clock\)/ {n=split($NF,t,":"); e=0; for(i=1;i<=n;i++) e=e*60+t[i]}
    END {printf "%-6s %-12s %-7s %8.2f %8.2f %9.0f\n", c, s, w, e, u+y, m/1024}' "$log"
  rm -f "$log"
}

make_corpus() {
  local name=$1 dir=$2
  case $name in
    big) python3 "$here/make_corpora.py" big "$dir" "${BIG_MIB:-1024}" ;;
    small) python3 "$here/make_corpora.py" small "$dir" "${SMALL_FILES:-200000}" ;;
    share) mkdir -p "$dir" && cp -a /usr/share/. "$dir/" ;;
  esac
}

# A MiB of new bytes in the middle of the largest file; the same change for
# every binary of a round.
change_one() {
  local dir=$1 round=$2 file size
  file=$(find "$dir" -type f -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
  size=$(stat -c %s "$file")
  python3 -c "
import random, sys
f, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(f, 'r+b') as h:
    h.seek(size // 2)
    h.write(random.Random(seed).randbytes(min(1 << 20, size - size // 2)))
" "$file" "$size" "$round"
}

# New times on every hundredth file (at least one), bytes unchanged.
touch_some() {
  local dir=$1 stamp=$2
  find "$dir" -type f | sort | awk 'NR % 100 == 1' | xargs -r -d '\n' touch -d "@$stamp"
}

# Reads the corpus into the page cache. A pass lets go of the pages it read,
# so without this whoever goes second would read from the disk.
warm() { tar cf - -C "$work" "$1" >/dev/null; }

passes() {
  local name=$1 dir=$2 who=$3 bin=$4 round=$5 b=$backups/$3
  rm -rf "$b" "$b.state" "$b.state.key"
  warm "$name"
  timed "$name" first "$who" "$bin" --once "$dir" "$b" "$b.state"
  timed "$name" no-change "$who" "$bin" --once "$dir" "$b" "$b.state"
  change_one "$dir" "$round"
  timed "$name" one-changed "$who" "$bin" --once "$dir" "$b" "$b.state"
  touch_some "$dir" $((1700000000 + round * 10 + ${#who}))
  timed "$name" 1%-touched "$who" "$bin" --once "$dir" "$b" "$b.state"
  du -sh "$b" | awk -v c="$name" -v w="$who" '{printf "# %s %s backup: %s\n", c, w, $1}'
  rm -rf "$b" "$b.state" "$b.state.key"
}

for name in ${CORPORA:-big small share}; do
  dir=$work/$name
  rm -rf "$dir"
  make_corpus "$name" "$dir"
  printf '# %s: %s in %s files\n' "$name" "$(du -sh "$dir" | cut -f1)" "$(find "$dir" -type f | wc -l)"
  for ((round = 1; round <= rounds; round++)); do
    warm "$name"
    timed "$name" limit-backup "tar|zstd" bash -c "tar cf - -C '$work' '$name' | zstd -1 -T$threads -q >/dev/null"
    timed "$name" limit-walk "find" find "$dir" -printf '%s %T@ %C@ %i\n'
    # Alternate which binary goes first from round to round.
    if [ -n "$before" ] && ((round % 2 == 1)); then passes "$name" "$dir" before "$before" "$round"; fi
    passes "$name" "$dir" after "$after" "$round"
    if [ -n "$before" ] && ((round % 2 == 0)); then passes "$name" "$dir" before "$before" "$round"; fi
  done
  rm -rf "$dir"
done
printf '# load at the end:%s\n' "$(uptime | sed 's/.*load average://')"
