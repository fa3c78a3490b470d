#!/bin/sh
# Times a first backup pass and a no-change pass over a generated corpus
# (about 1 GB: 50,000 small files and a few large ones, made once), beside
# `tar | zstd -1 -T4` and `find -printf` over the same corpus in the same run,
# and reports the pass's peak memory.
# Usage: bench/pass_bench.sh BUILD_DIR [WORK_DIR]   (default WORK_DIR /dev/shm/ferrolune-bench)
set -eu
build=$1
work=${2:-/dev/shm/ferrolune-bench}
. "$(dirname "$0")/corpus.sh"
rm -rf "$work/backup" "$work/state"
echo "corpus: $(du -sh "$corpus" | cut -f1)"
start=$(date +%s.%N)
tar -cf - -C "$work" corpus | zstd -1 -T4 >/dev/null
echo "tar | zstd -1 -T4: $(echo "$(date +%s.%N) - $start" | bc) s"
start=$(date +%s.%N)
find "$corpus" -printf '%s %T@ %C@ %i\n' >/dev/null
echo "find -printf: $(echo "$(date +%s.%N) - $start" | bc) s"
/usr/bin/time -f "peak RSS: %M KiB" "$build/bench/pass_run" "$corpus" "$work/backup" "$work/state"
