#include "agent/state/watch_note.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "agent/state/pacing.h"
#include "base/plural.h"

namespace ferrolune::daemon {

uint64_t suggested_watches(std::optional<uint64_t> limit) {
  const uint64_t twice = limit ? 2 * std::min<uint64_t>(*limit, UINT64_MAX / 2) : 0;
  return std::max(kSuggestedWatches, twice);
}

records::WatchShown watch_shown(const WatchView& view) {
  records::WatchShown shown{.limit = view.limit,
                            .note = std::nullopt,
                            .unwatched = view.unwatched,
                            .watched = view.watched};
  if (!view.unwatched) return shown;
  const std::string allowed =
      view.limit ? fmt::format(" ({} for all your programs together)", *view.limit) : "";
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(kUnwatchedLook).count();
  shown.note = fmt::format(
      "Ferrolune watches {} of your folders for changes, as many as Linux allows{}; changes in "
      "the others are found by looking through all your files every {}. To have every folder "
      "watched, put the line `fs.inotify.max_user_watches = {}` in a file in /etc/sysctl.d (such "
      "as /etc/sysctl.d/90-ferrolune.conf) and run `sudo sysctl --system`.",
      view.watched, allowed,
      plural::count(static_cast<uint64_t>(minutes), "minute", "minutes"),
      suggested_watches(view.limit));
  return shown;
}

}  // namespace ferrolune::daemon
