# Sourced by the pass benchmarks once `work` is set: makes the generated
# corpus in $work/corpus the first time, and sets `corpus`.
corpus=$work/corpus
if [ ! -d "$corpus" ]; then
  mkdir -p "$corpus"
  python3 "$(dirname "$0")/make_corpus.py" "$corpus"
fi
