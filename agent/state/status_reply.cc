#include "agent/state/status_reply.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <variant>

#include "agent/state/hold.h"
#include "agent/state/settings_note.h"
#include "core/json/json_record.h"
#include "core/records/path_text.h"
#include "core/state/quiet_hours.h"
#include "platform/process.h"

namespace ferrolune::daemon {

namespace {

constexpr std::string_view kOverdue =
    "The integrity check hasn't finished in over 2 weeks, so nothing has shown this backup can "
    "still be restored. Check it again with `ferrolune check`.";

template <class T>
json::Value or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

// 0 reads as none.
json::Value zero_as_null(uint64_t t) { return t == 0 ? json::Value(nullptr) : json::Value(t); }

json::Value note_if(bool on, std::string_view note) {
  return on ? json::Value(note) : json::Value(nullptr);
}

json::Value run_json(const RunCounts& r) {
  return json::Value{{"elapsed_seconds", or_null(r.elapsed_seconds)},
                     {"files_seen", r.files_seen},
                     {"files_read", r.files_read},
                     {"bytes_seen", r.bytes_seen},
                     {"bytes_read", r.bytes_read},
                     {"bytes_new", r.bytes_new},
                     {"bytes_uploaded", r.bytes_uploaded},
                     {"skipped", r.skipped},
                     {"errors", r.errors},
                     {"held_still", r.held_still}};
}

json::Value quiet_hours_json(const config::Window& w, uint64_t now) {
  return json::Value{{"active", config::in_window(w, now)},
                     {"end", w.end.fmt()},
                     {"next_change", config::next_change(w, now)},
                     {"start", w.start.fmt()}};
}

json::Value networks_json(const NetworksGroup& n, bool metered) {
  bool blocked = n.current && std::ranges::any_of(n.blocked, [&](const config::BlockedNetwork& b) {
                   return b.id == *n.current;
                 });
  return json::Value{{"blocked", blocked}, {"here", or_null(n.current)}, {"metered", metered}};
}

json::Value blocked_json(const std::vector<config::BlockedNetwork>& blocked) {
  json::Value out = json::Value::array();
  for (const config::BlockedNetwork& b : blocked) out.push_back({{"id", b.id}, {"name", b.name}});
  return out;
}

json::Value access_json(Access access) {
  if (access == Access::Unknown) return nullptr;
  return access == Access::Yes;
}

json::Value first_backup_json(const StatusView& v) {
  if (v.status.last_success || !v.first_backup) return nullptr;
  return bytes_done_json(*v.first_backup);
}

}  // namespace

std::optional<std::string> clock_note(std::optional<int64_t> skew) {
  if (!skew) return std::nullopt;
  const uint64_t size =
      *skew < 0 ? 0 - static_cast<uint64_t>(*skew) : static_cast<uint64_t>(*skew);
  if (size < kClockNoteFrom) return std::nullopt;
  const uint64_t days = size / 86'400;
  std::string amount = days >= 1 ? fmt::format("{} days", days) : fmt::format("{} hours", size / 3600);
  return fmt::format("This computer's clock is {} {}, so times here may be off.", amount,
                     *skew >= 1 ? "ahead" : "behind");
}

std::optional<std::string> shown_error(const StatusGroup& s) {
  if (s.last_error) return s.last_error;
  if (s.check_problem) return s.check_problem;
  if (s.upkeep_error && s.upkeep_stuck) return s.upkeep_error;
  if (s.last_check && s.last_check->stuck) return std::string(kOverdue);
  return std::nullopt;
}

std::string_view state_word(bool control_paused, std::optional<std::string_view> job,
                            std::string_view word) {
  if (control_paused) return kPaused;
  return job ? *job : word;
}

json::Value copied_json(const repo::Copied& copied, const std::optional<std::string>& from_host) {
  std::string note;
  if (copied.kind != repo::kCloned) {
    note = "This computer looks restored from an older copy. It carries on from the newest backup, "
           "with nothing uploaded twice.";
  } else {
    note = fmt::format("This computer looks like a copy of {}. It now backs up on its own, with "
                       "nothing uploaded twice.",
                       from_host.value_or("another computer"));
  }
  return json::Value{{"from_host", or_null(from_host)},
                     {"kind", copied.kind},
                     {"note", note},
                     {"noticed_unix", copied.noticed_unix}};
}

json::Value last_check_json(const std::optional<records::LastCheck>& check) {
  if (!check) return nullptr;
  auto value = json::serialize_value(*check);
  return value ? std::move(*value) : json::Value(nullptr);
}

std::optional<StorageWait> storage_wait(store::Store& store, const platform::Clock& clock) {
  store::WaitWatch* waits = store.waits();
  std::optional<store::Stall> stall = waits ? waits->stalled() : std::nullopt;
  if (!stall) return std::nullopt;
  const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - stall->since);
  const uint64_t now = clock.unix_seconds();
  const uint64_t ago = static_cast<uint64_t>(std::max<int64_t>(quiet.count(), 0));
  return StorageWait{stall->host, now > ago ? now - ago : 0};
}

json::Value storage_wait_json(const std::optional<StorageWait>& wait, uint64_t now) {
  if (!wait) return nullptr;
  return json::Value{
      {"host", wait->host},
      {"note", fmt::format("Storage at {} isn't answering (nothing since {}). The backup goes on "
                           "when it answers.",
                           wait->host, schedule::moment_text(wait->since, now))},
      {"since", wait->since}};
}

json::Value bytes_done_json(const records::FirstBackup& record) {
  return json::Value{{"bytes_done", record.done}, {"bytes_total", or_null(record.total)}};
}

SettingsView settings_view(const config::Home& home) {
  Result<config::Loaded> loaded = config::load(home);
  SettingsView view;
  if (loaded) {
    view.hosted = std::holds_alternative<config::CloudStore>(loaded->config.store);
    view.waiting = loaded->no_record || !loaded->waiting.empty();
  }
  view.note = settings_note(loaded, home);
  return view;
}

std::optional<std::string> engine_path() {
  auto path = platform::executable_path(::getpid());
  if (!path) return std::nullopt;
  return records::path_text(*path);
}

json::Value build_status(const StatusView& v, uint64_t now) {
  const StatusGroup& s = v.status;
  const bool low_power = v.conditions.on_battery || v.conditions.low_power;
  const bool metered = v.conditions.expensive_network || v.conditions.constrained_network;
  json::Value out = json::Value::object();
  out["blocked_networks"] = blocked_json(v.networks.blocked);
  out["changes"] = json::Value{{"folders", v.changed_folders},
                               {"next_pass", zero_as_null(v.next_pass)},
                               {"since", or_null(v.changes_since)},
                               {"walk_owed", zero_as_null(v.walk_owed)}};
  out["clock_note"] = or_null(clock_note(s.clock_skew));
  out["clock_skew_seconds"] = or_null(s.clock_skew);
  out["copied"] = v.copied ? copied_json(*v.copied, s.copied_from_host) : json::Value(nullptr);
  out["drives"] = v.drives;
  out["encrypted"] = true;
  out["engine_path"] = or_null(v.engine_path);
  out["first_backup"] = first_backup_json(v);
  out["full_disk_access"] = access_json(v.access);
  out["history_days"] =
      v.history_span ? json::Value(*v.history_span / 86'400) : json::Value(nullptr);
  out["hold"] = v.hold;
  out["hosted"] = v.settings.hosted;
  out["instruction"] = or_null(v.instruction);
  out["key_fingerprint"] = v.key_fingerprint;
  out["large_waiting"] = json::Value{{"bytes", v.large_bytes}, {"files", v.large_files}};
  out["last_check"] = last_check_json(s.last_check);
  out["last_error"] = or_null(shown_error(s));
  out["last_seq"] = or_null(s.latest_seq);
  out["last_success"] = or_null(s.last_success);
  out["last_verified"] = or_null(s.last_verified);
  out["low_disk"] = v.low_disk;
  out["low_disk_note"] =
      note_if(v.low_disk, "Under 2 GB free, so Ferrolune cleared its cache. Backups carry on.");
  out["low_power"] = low_power;
  out["low_power_note"] = note_if(low_power, "Going slower to save power.");
  out["marked_waiting"] = v.marked;
  out["network"] = networks_json(v.networks, metered);
  out["paused_until"] = or_null(s.paused_until);
  out["pid"] = v.pid;
  out["problems"] = v.problems;
  out["protected_bytes"] = s.protected_bytes;
  out["protected_files"] = s.protected_files;
  out["queued"] = v.queued;
  out["quiet_hours"] =
      v.quiet_hours ? quiet_hours_json(*v.quiet_hours, now) : json::Value(nullptr);
  out["run"] = run_json(v.run);
  out["settings_note"] = or_null(v.settings.note);
  out["settings_waiting"] = v.settings.waiting;
  out["skipped_counting"] = v.skipped_counting;
  out["skipped_summary"] = or_null(v.skipped_summary);
  out["state"] = state_word(v.control_paused, v.job, s.state);
  out["storage_wait"] = storage_wait_json(v.storage_wait, now);
  out["unreadable"] = v.unreadable;
  json::Value update = v.update.is_object() ? v.update : json::Value::object();
  update["restart_waiting"] = v.restart_waiting;
  out["update"] = std::move(update);
  out["upkeep_error"] = s.upkeep_stuck ? json::Value(nullptr) : or_null(s.upkeep_error);
  out["upload"] = json::Value{{"auto", v.auto_throttle},
                              {"giving_way", v.giving_way},
                              {"limit_bytes_per_second", zero_as_null(v.upload_limit)},
                              {"note", note_if(v.giving_way, "Going slower to leave room on the network.")}};
  out["version"] = v.version;
  out["words_unconfirmed"] = s.words_unconfirmed;
  return out;
}

}  // namespace ferrolune::daemon
