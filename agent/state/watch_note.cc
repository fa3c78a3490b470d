/*
 * Writes the status line about folders that go unwatched, ending in a sysctl setting that raises
 * the limit. The figures are copied over first, and the note is added only if something is
 * unwatched. Whether a watcher exists then picks both the limit quoted and the wording.
 */
#include "agent/state/watch_note.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "agent/state/pacing.h"
#include "base/plural.h"

namespace ferrolune::daemon {

namespace {

// At least `least`, or twice the limit in force when that is already as
// high.
uint64_t suggested(std::optional<uint64_t> limit, uint64_t least) {
  // Capping the limit at half the range keeps the doubling from wrapping. An unknown limit counts
  // as 0, so `least` wins. With a least of 524288, a limit of 100000 gives 524288 and one of
  // 600000 gives 1200000.
  const uint64_t twice = limit ? 2 * std::min<uint64_t>(*limit, UINT64_MAX / 2) : 0;
  return std::max(least, twice);
}

}  // namespace

uint64_t suggested_watches(std::optional<uint64_t> limit) {
  return suggested(limit, kSuggestedWatches);
}

records::WatchShown watch_shown(const WatchView& view) {
  records::WatchShown shown{.limit = view.limit,
                            .note = std::nullopt,
                            .unwatched = view.unwatched,
                            .watched = view.watched};
  if (!view.unwatched) return shown;
  // Quotes the limit that was hit: watches when there is a watcher, instances when none could be
  // made.
  const std::optional<uint64_t> limit = view.watcher ? view.limit : view.instance_limit;
  const std::string allowed =
      limit ? fmt::format(" ({} for all your programs together)", *limit) : "";
  // Taken from the constant so that the text follows it; the cast drops any part of a minute.
  const std::string every = plural::count(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::minutes>(kUnwatchedLook).count()),
      "minute", "minutes");
  if (!view.watcher) {
    shown.note = fmt::format(
        "Ferrolune can't watch any of your folders for changes: Linux gave it no inotify "
        "instance, as it does once your programs use all it allows{}; changes are found by "
        "looking through all your files every {}. To have every folder watched, put the line "
        "`fs.inotify.max_user_instances = {}` in a file in /etc/sysctl.d (such as "
        "/etc/sysctl.d/90-ferrolune.conf) and run `sudo sysctl --system`.",
        allowed, every, suggested(limit, kSuggestedInstances));
    return shown;
  }
  shown.note = fmt::format(
      "Ferrolune watches {} of your folders for changes, as many as Linux allows{}; changes in "
      "the others are found by looking through all your files every {}. To have every folder "
      "watched, put the line `fs.inotify.max_user_watches = {}` in a file in /etc/sysctl.d (such "
      "as /etc/sysctl.d/90-ferrolune.conf) and run `sudo sysctl --system`.",
      view.watched, allowed, every, suggested_watches(view.limit));
  return shown;
}

}  // namespace ferrolune::daemon
