#include "agent/state/startup_state.h"

#include <algorithm>

#include "agent/shared/agent_notes.h"
#include "agent/state/settings_apply.h"
#include "base/utf8.h"
#include "core/crypto/blake3.h"
#include "core/restore/restore.h"
#include "core/state/guard.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "core/state/state_folder.h"
#include "core/state/views.h"

namespace ferrolune::daemon {
namespace fs = std::filesystem;

std::optional<int64_t> clock_skew_of(std::optional<int64_t> storage_offset, uint64_t seen,
                                     uint64_t now) {
  if (storage_offset && (*storage_offset > kSkewAllowed || *storage_offset < -kSkewAllowed)) {
    return storage_offset;
  }
  if (seen > now && seen - now > static_cast<uint64_t>(kSkewAllowed)) {
    const uint64_t ahead = seen - now;
    return ahead > static_cast<uint64_t>(INT64_MAX) ? INT64_MIN : -static_cast<int64_t>(ahead);
  }
  return std::nullopt;
}

void record_good_snapshot(AgentState& state, const repo::Snapshot& snapshot, bool up_to_date) {
  const std::optional<int64_t> offset = state.repo->store()->clock_offset();
  const uint64_t now = state.now();
  state.status.update([&](StatusGroup& s) {
    if (s.latest_seq != snapshot.seq || !s.latest_since) s.latest_since = snapshot.time_unix;
    s.clock_skew = clock_skew_of(offset, *s.latest_since, now);
    if (up_to_date || !s.last_success) s.last_success = snapshot.time_unix;
    s.latest_seq = snapshot.seq;
    s.last_error.reset();
    s.storage_failed = false;
    if (std::exchange(s.upkeep_shut_out, false)) {
      s.upkeep_error.reset();
      s.upkeep_stuck = false;
    }
    s.protected_files = snapshot.stats.files;
    s.protected_bytes = snapshot.stats.bytes;
  });
  end_first_backup(state);
}

void load_last_success(AgentState& state, const std::optional<repo::Snapshot>& newest) {
  if (newest) record_good_snapshot(state, *newest);
  std::optional<records::LastGood> good = read_last_good(state.state_folder());
  if (!good) return;
  state.status.update([&](StatusGroup& s) {
    if (s.last_success && *s.last_success >= good->time) return;
    s.last_success = good->time;
    s.protected_files = good->files;
    s.protected_bytes = good->bytes;
  });
}

void load_check_state(AgentState& state) {
  const uint64_t verified = read_time_note(state.state_folder(), note::kLastVerified);
  std::optional<records::LastCheck> last = read_last_check(state.state_folder());
  state.status.update([&](StatusGroup& s) {
    s.last_verified = verified == 0 ? std::nullopt : std::optional<uint64_t>(verified);
    s.last_check = last;
    s.check_problem = last && last->finished ? last->problem : std::nullopt;
  });
}

Id16 first_backup_key(const keys::Keys& keys, const std::vector<fs::path>& roots,
                      const excludes::Excludes& rules) {
  std::vector<std::string> texts;
  for (const fs::path& root : roots) texts.push_back(utf8::lossy(root.native()));
  std::sort(texts.begin(), texts.end());
  std::string text = rules.fingerprint() + "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) text += ", ";
    text += restore::quoted(texts[i]);
  }
  text += "]";
  const blake3::Digest digest =
      blake3::keyed_hash(keys.blob_id_key(), {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  Id16 id{};
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

std::optional<records::FirstBackup> load_first_backup(const std::filesystem::path& folder,
                                                      const keys::Keys& keys,
                                                      const config::Home& home,
                                                      const config::Config& config) {
  std::optional<records::FirstBackup> noted = read_first_backup(folder);
  if (!noted) return std::nullopt;
  auto rules = config::excludes(config, home);
  if (!rules) return std::nullopt;
  if (noted->of != first_backup_key(keys, config::roots(config), *rules)) return std::nullopt;
  return noted;
}

std::optional<records::FirstBackup> load_first_backup(const AgentState& state,
                                                      const config::Config& config) {
  return load_first_backup(state.state_folder(), state.repo->keys(), state.home, config);
}

void start_first_backup(AgentState& state, const config::Config& config) {
  if (state.status.read([](const StatusGroup& s) { return s.last_success.has_value(); })) {
    end_first_backup(state);
    return;
  }
  std::optional<records::FirstBackup> found = load_first_backup(state, config);
  state.first_backup.set(std::move(found));
}

void end_first_backup(AgentState& state) {
  state.first_backup.set(std::nullopt);
  remove_note(state.state_folder(), note::kFirstBackup);
}

namespace {

// The volume ids of the snapshot's roots that the settings name no choice
// for, each once, in root order.
std::vector<std::string> unchosen_volumes(const config::Config& config,
                                          const repo::Snapshot& snapshot) {
  std::vector<std::string> ids;
  for (const repo::Root& root : snapshot.roots) {
    if (!root.volume || config::drive_choice(config, *root.volume)) continue;
    if (std::find(ids.begin(), ids.end(), *root.volume) == ids.end()) ids.push_back(*root.volume);
  }
  return ids;
}

}  // namespace

void adopt_snapshot_drives(AgentState& state, const repo::Snapshot& newest) {
  state.drives.update([&](DrivesGroup& d) { d.state.add_new(newest.roots, newest.time_unix); });
  MutexLock settings(state.settings_lock);
  const auto writers = config::SettingsWriteLock::take(state.home);
  if (!writers) return;
  auto config = config::load_checked(state.home);
  if (!config) return;
  std::vector<std::string> ids = unchosen_volumes(*config, newest);
  if (ids.empty()) return;
  for (std::string& id : ids) config->drives.push_back({std::move(id), true});
  if (!config::save(*config, state.home)) return;
  if (!config::save_chosen(*config, state.repo->keys(), state.home)) return;
  apply_settings(state, *config);
  state.announce();
}

std::optional<std::string> copied_from_host(const std::vector<repo::Snapshot>& listing,
                                            const repo::Copied& copied) {
  const repo::Snapshot* newest = nullptr;
  for (const repo::Snapshot& s : listing) {
    if (s.owner() == copied.from && (!newest || s.seq > newest->seq)) newest = &s;
  }
  if (!newest) return std::nullopt;
  return newest->host;
}

void record_check(AgentState& state, const check::CheckReport& report, uint64_t now) {
  const records::LastCheck last = note_check(state.state_folder(), report, now);
  state.status.update([&](StatusGroup& s) {
    s.last_check = last;
    s.check_problem = last.problem;
    if (last.ok) s.last_verified = now;
  });
}

void load_waiting_lists(AgentState& state) {
  const keys::Keys& keys = state.repo->keys();
  const fs::path& folder = state.state_folder();
  state.large_waiting.set(read_large_files(keys, folder));
  state.marked_waiting.set(read_marked(keys, folder));
  state.unreadable.set(read_unread_files(keys, folder));
}

}  // namespace ferrolune::daemon
