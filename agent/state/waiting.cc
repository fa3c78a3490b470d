#include "agent/state/waiting.h"

#include <unistd.h>

#include <algorithm>

#include "agent/shared/agent_notes.h"
#include "agent/shared/paused_note.h"
#include "agent/state/startup_state.h"
#include "agent/state/status_reply.h"
#include "base/error_kinds.h"
#include "core/backup/surroundings.h"
#include "core/json/json_record.h"
#include "core/state/loader.h"

namespace ferrolune::daemon {
namespace {

template <class T>
json::Value or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

json::Value idle_run() {
  json::Value run = json::Value::object();
  for (const char* counter : {"files_seen", "files_read", "bytes_seen", "bytes_read", "bytes_new",
                              "bytes_uploaded", "skipped", "errors"}) {
    run[counter] = 0;
  }
  return run;
}

// The first backup's progress, while no backup has succeeded and the note
// is still for the folders and rules the settings name.
json::Value first_backup_json(const WaitingPlace& place, const std::filesystem::path& folder) {
  Result<config::Loaded> loaded = config::load(place.home);
  if (!loaded) return nullptr;
  std::optional<records::FirstBackup> noted =
      load_first_backup(folder, place.keys, place.home, loaded->config);
  return noted ? bytes_done_json(*noted) : json::Value(nullptr);
}

}  // namespace

std::string waiting_reason(const Waiting& waiting) {
  if (waiting.disk_full.load()) return std::string(kDiskFullReason);
  return waiting.reason.copy().value_or(std::string(kOutOfReachReason));
}

bool open_may_pass(const Error& failure) {
  if (failure.has<config::NotSetUp>()) return false;
  const repo::ForGood* for_good = failure.find<repo::ForGood>();
  return !for_good || for_good->reason == repo::ForGood::Reason::LockHeld;
}

uint64_t pause_wait(uint64_t until, uint64_t now) {
  return std::min(until > now ? until - now : 0, kLongestPauseWait);
}

json::Value waiting_status(const WaitingPlace& place, const Waiting& waiting) {
  Result<std::filesystem::path> found = config::app_support_dir(place.home);
  const std::filesystem::path folder = found ? *found : std::filesystem::path();
  const std::optional<uint64_t> paused =
      found ? read_paused_until(folder, place.keys, place.anchor, place.now) : std::nullopt;
  const std::optional<records::LastGood> good =
      found ? read_last_good(folder) : std::nullopt;
  const uint64_t verified = found ? read_time_note(folder, note::kLastVerified) : 0;
  const SettingsView settings = settings_view(place.home);

  json::Value out = json::Value::object();
  out["encrypted"] = true;
  out["engine_path"] = or_null(engine_path());
  out["first_backup"] = good || !found ? json::Value(nullptr) : first_backup_json(place, folder);
  out["full_disk_access"] = or_null(surroundings::full_disk_access());
  out["hosted"] = settings.hosted;
  out["key_fingerprint"] = place.keys.fingerprint();
  out["last_check"] = last_check_json(found ? read_last_check(folder) : std::nullopt);
  out["last_error"] = waiting_reason(waiting);
  out["last_success"] = good ? json::Value(good->time) : json::Value(nullptr);
  out["last_verified"] = verified == 0 ? json::Value(nullptr) : json::Value(verified);
  out["paused_until"] = or_null(paused);
  out["pid"] = static_cast<uint64_t>(::getpid());
  out["protected_bytes"] = good ? good->bytes : 0;
  out["protected_files"] = good ? good->files : 0;
  out["queued"] = false;
  out["run"] = idle_run();
  out["settings_note"] = or_null(settings.note);
  out["settings_waiting"] = settings.waiting;
  out["state"] = paused ? "paused" : "idle";
  out["unreadable"] = json::Value::array();
  out["upkeep_error"] = nullptr;
  out["version"] = place.version;
  out["waiting_for_space"] = waiting.disk_full.load();
  out["waiting_for_storage"] = true;
  return out;
}

void pause_while_waiting(const WaitingPlace& place, Waiting& waiting,
                         std::optional<uint64_t> until) {
  Result<std::filesystem::path> folder = config::app_support_dir(place.home);
  {
    MutexLock lock(waiting.pause_mutex);
    if (folder) {
      write_paused_until(*folder, place.keys, place.anchor, until);
      sync_paused_by_others(*folder, place.keys, place.anchor, until, place.now);
    }
  }
  waiting.pause_changed.notify_all();
}

}  // namespace ferrolune::daemon
