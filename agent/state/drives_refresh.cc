/*
 * Turns the mounted drives into an update of the drives group in three steps: copy the wishes out
 * under the lock, read the mounts without it, then take the lock again to merge the result. What
 * the merge finds is carried out of the lock in `changed` and `back`, and the announcement and the
 * worker's poke follow from those two.
 */
#include "agent/state/drives_refresh.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ferrolune::daemon {
namespace {

struct Wanted {
  std::vector<std::string> chosen;
  std::optional<std::filesystem::path> store_folder;
  bool offering = false;
};

// What the refresh needs of the drives group; none while only the sources
// are backed up.
std::optional<Wanted> wanted_drives(AgentState& state) {
  std::optional<Wanted> wanted;
  state.drives.read([&](const DrivesGroup& d) {
    if (d.only_sources) return;
    wanted.emplace();
    for (const config::DriveChoice& c : d.choices) {
      if (c.back_up) wanted->chosen.push_back(c.id);
    }
    wanted->store_folder = d.store_folder;
    wanted->offering = d.offering;
  });
  return wanted;
}

bool is_chosen(const Wanted& wanted, const std::string& id) {
  return std::ranges::find(wanted.chosen, id) != wanted.chosen.end();
}

// A drive that holds the store folder is dropped before the choice is looked at, so choosing it
// doesn't bring it in. With offering on, unchosen drives pass as well.
std::vector<volumes::Volume> kept_drives(const Wanted& wanted, const volumes::sys::System& system) {
  std::vector<volumes::Volume> kept;
  for (volumes::Volume& v : volumes::external_drives_among(wanted.chosen, system)) {
    // The backup's own drive is where the backup goes, not what it saves.
    if (wanted.store_folder && volumes::leads(v.path, *wanted.store_folder)) continue;
    if (!wanted.offering && !is_chosen(wanted, v.id)) continue;
    kept.push_back(std::move(v));
  }
  return kept;
}

}  // namespace

void refresh_drives(AgentState& state, const volumes::sys::System& system) {
  std::optional<Wanted> wanted = wanted_drives(state);
  if (!wanted) return;
  const std::vector<volumes::Volume> kept = kept_drives(*wanted, system);
  const uint64_t now = state.now();

  std::vector<std::filesystem::path> back;
  const bool changed = state.drives.update([&](DrivesGroup& d) {
    drives::Refresh refresh = d.state.update_from(kept, now);
    if (refresh.changed && state.home) d.state.save(state.state_folder(), state.repo->keys(), now);
    // The choices are read from the group again, since the copy in `wanted` was taken before the
    // mounts were read and may be out of date by now. A drive that is merely offered is kept but
    // not handed on.
    for (const volumes::Volume& v : refresh.appeared) {
      bool chosen = std::ranges::any_of(
          d.choices, [&](const config::DriveChoice& c) { return c.id == v.id && c.back_up; });
      if (chosen) back.push_back(v.path);
    }
    return refresh.changed;
  });
  if (changed) state.announce();
  if (back.empty()) return;
  // The paths go in before the poke, so a worker that wakes at once already finds them. They are
  // appended, which keeps those of an earlier refresh still waiting there.
  state.drives_back.update([&](std::vector<std::filesystem::path>& paths) {
    paths.insert(paths.end(), back.begin(), back.end());
  });
  poke_worker(state, false);
}

}  // namespace ferrolune::daemon
