#!/bin/sh
# Times the agent's worker from a write to the snapshot that holds it, and
# the pass itself for one changed file, over the generated corpus (50,000
# small files and a few large ones, made once, as pass_bench.sh makes it).
# Usage: bench/worker_bench.sh BUILD_DIR [WORK_DIR]   (default WORK_DIR /dev/shm/ferrolune-bench)
set -eu
build=$1
work=${2:-/dev/shm/ferrolune-bench}
. "$(dirname "$0")/corpus.sh"
rm -rf "$work/worker"
echo "corpus: $(find "$corpus" -type f | wc -l) files, $(du -sh "$corpus" | cut -f1)"
"$build/bench/worker_run" "$corpus" "$work/worker"
rm -rf "$work/worker"
