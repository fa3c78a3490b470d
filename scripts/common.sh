# What scripts/run, scripts/install and scripts/make-bundle share: the check
# that HOME is this user's own home folder, and building the release tree.
# Sourced, never run; `root` is the clone the sourcing script belongs to.

# The program refuses a HOME other than the user's own home folder (the
# password database's), so a build before that refusal would be time lost:
# refused here, in the program's own words, before anything is built.
check_home() {
  [ -n "${HOME:-}" ] || return 0
  local own
  own="$(getent passwd "$(id -u)" | cut -d: -f6)"
  [ -n "$own" ] || return 0
  if [ "$(realpath -m -- "$HOME")" != "$(realpath -m -- "$own")" ]; then
    echo "Error: HOME isn't this user's home folder, and Ferrolune only works in that one. Set" \
      "HOME to that folder, or unset it" >&2
    return 1
  fi
}

# keep_debug_apart PROGRAM: moves PROGRAM's debug information into
# PROGRAM.debug beside it, where gdb finds it by the link left in the
# program. With it, the program is over a hundred megabytes instead of a
# few, and the app holds it twice once an update keeps a copy to go back to.
# The symbol table stays, so that a stack names its functions without the
# debug file. The tree's program stays byte for byte the one installed from
# it, so that scripts/run's program is the installed agent's own front end.
# A program without debug information (built so, or split already) is left
# as it is. The stripped program is renamed over it, never written in
# place, which would reach through a hard link to another copy.
keep_debug_apart() {
  local program="$1" sections
  sections="$(readelf --section-headers --wide "$program")"
  [[ "$sections" == *" .debug_"* ]] || return 0
  objcopy --only-keep-debug "$program" "$program.debug"
  objcopy --strip-debug --add-gnu-debuglink="$program.debug" "$program" "$program.stripped"
  mv -f "$program.stripped" "$program"
}

# build_release TREE TARGET...: installs what building needs, configures the
# release TREE the first time, builds the targets and keeps the program's
# debug information apart, all on standard error.
# Ninja's lines for a tree with nothing to do ("[0/2] Re-checking globbed
# directories...", "ninja: no work to do.", and the noting of the commit the
# build is made from, which runs every time) are left out, so that a run
# with nothing to build says nothing; a real build's lines and errors all
# show.
build_release() {
  local build="$1"
  shift
  # One compiler cache for every clone on this machine: paths below the
  # clone are hashed relative to it, so a fresh clone in another folder
  # still hits.
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  {
    # Only what building needs: the test tools are scripts/test's.
    "$root/scripts/setup"
    [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROLUNE_TESTS=OFF -DFERROLUNE_BENCH=OFF
    cmake --build "$build" --target "$@" |
      sed -u -e '/^\[0\/[0-9]*\] Re-checking globbed directories\.\.\.$/d' \
        -e '/^ninja: no work to do\.$/d' \
        -e '/^\[[0-9]*\/[0-9]*\] Noting the commit this build is made from$/d'
    keep_debug_apart "$build/cli/ferrolune"
  } >&2
}
