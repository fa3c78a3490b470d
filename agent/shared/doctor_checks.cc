// The checks of the doctor report, in the order they are made.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "agent/shared/agent_notes.h"
#include "agent/shared/agent_start.h"
#include "agent/shared/doctor_internal.h"
#include "agent/shared/failure_words.h"
#include "agent/shared/outcome_notes.h"
#include "agent/shared/uninstall_plan.h"
#include "base/saturating.h"
#include "base/sizes.h"
#include "base/state_names.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/store/http_client.h"
#include "core/records/path_text.h"
#include "core/records/status.h"
#include "core/state/activity.h"
#include "core/state/guard.h"
#include "core/state/logs.h"
#include "platform/volumes.h"

namespace ferrolune::doctor::detail {
namespace fs = std::filesystem;
namespace {

Check good(std::string name, std::string note) { return Check{std::move(name), true, std::move(note)}; }
Check bad(std::string name, std::string note) { return Check{std::move(name), false, std::move(note)}; }

uint64_t age_of(uint64_t then, uint64_t now) { return now > then ? now - then : 0; }

Check settings_check(const config::Loaded& loaded) {
  std::set<std::string> keys;
  for (const config::SettingProblem& p : loaded.problems) keys.insert(p.key);
  std::string joined;
  for (const std::string& key : keys) joined += (joined.empty() ? "" : ", ") + key;
  return bad("Settings", fmt::format("These have a mistake in them: {}. Run a backup from a terminal "
                                     "to see what's wrong.",
                                     joined));
}

// The path in quotes: the report's redactor ends a path at its closing
// quote, so the words after it stay readable there.
Check local_folder_check(const fs::path& state_folder) {
  struct stat st {};
  if (::stat(state_folder.c_str(), &st) == 0 && (st.st_mode & 077) == 0) {
    return good("Local folder", "Only you can read what's kept here.");
  }
  return bad("Local folder",
             fmt::format("Other accounts on this computer can read \"{}\". Open Ferrolune once to "
                         "put that right.",
                         utf8::lossy(state_folder.string())));
}

Check logs_check(const fs::path& state_folder) {
  const uint64_t logs = entries_bytes(logs::folder_in(state_folder));
  const uint64_t record = entries_bytes(activity::folder_in(state_folder));
  const uint64_t total = add_saturating(logs, record);
  if (total > kLogsLimit) {
    return bad("Logs",
               "Logs and the activity record are over their 50 MB. Update Ferrolune, and tell "
               "support.");
  }
  return good("Logs", "Logs and the activity record are inside their 50 MB.");
}

// The host that network storage is reached at; none for a folder.
std::optional<std::string> storage_host(const config::StoreConfig& store) {
  if (const auto* s3 = std::get_if<config::S3Store>(&store)) {
    return store::http::host_and_port(s3->hot.endpoint);
  }
  if (const auto* hosted = std::get_if<config::CloudStore>(&store)) {
    return store::http::host_and_port(hosted->api);
  }
  return std::nullopt;
}

// What stands in the way of a backup folder, looked at here: the agent
// learns of it only at its next pass.
std::optional<Error> folder_trouble(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Error::of(store::FolderAway{folder.string()});
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) return std::nullopt;
  const int code = errno;
  if (code != EACCES && code != EPERM && code != EROFS) return std::nullopt;
  return Error::of(store::FolderUnwritable{folder.string()}).caused_by(Error::os(code, "access"));
}

// A backup folder that isn't there or can't be written, in words.
std::optional<std::string> folder_words(const config::Config& settings, const config::Home& home) {
  const auto* local = std::get_if<config::LocalStore>(&settings.store);
  if (!local) return std::nullopt;
  const std::optional<Error> trouble = folder_trouble(local->path);
  if (!trouble) return std::nullopt;
  return daemon::failure_words(
      {.error = *trouble, .settings = settings, .home = home, .retried = false, .saving = false});
}

// What is known of storage: the waiting agent's, a call that hangs, the
// last pass's failure (or a waiting agent's last attempt) when storage
// caused it, and the folder looked at here.
Check storage_check(const json::Value* status, const config::Config& settings,
                    const config::Home& home) {
  constexpr std::string_view kName = "Storage";
  const std::optional<std::string> error = string_of(member(status, "last_error"));
  const bool storage_failed = error && bool_of(member(status, "storage_failed")) == true;
  if (bool_of(member(status, "waiting_for_storage")) == true) {
    if (bool_of(member(status, "waiting_for_space")) == true) {
      return bad(std::string(kName),
                 "This disk is full, so Ferrolune can't get started. Free up some space.");
    }
    if (storage_failed) return bad(std::string(kName), *error);
    // A drive to plug in only where the backup is in a folder.
    const std::optional<std::string> host = storage_host(settings.store);
    return bad(std::string(kName),
               host ? fmt::format("Ferrolune can't reach your backup at {} right now.", *host)
                    : "Ferrolune can't reach your backup right now. If it's on a drive, plug the "
                      "drive in.");
  }
  if (std::optional<std::string> hangs = string_of(member(member(status, "storage_wait"), "note"))) {
    return bad(std::string(kName), *hangs);
  }
  if (storage_failed) return bad(std::string(kName), *error);
  if (std::optional<std::string> away = folder_words(settings, home)) {
    return bad(std::string(kName), *away);
  }
  return good(std::string(kName), "Your backup can be reached.");
}

// A sentence of `text`: a full stop at its end unless it has one.
std::string sentence(std::string text) {
  if (!text.ends_with('.')) text += '.';
  return text;
}

// What the status lists for files and folders a pass couldn't read (or
// read whole): the first, its path in quotes so that the report's redactor
// ends the path there, and that the status lists more (not "the others":
// its lines stop at a few, and the agent's list at more). The backup's own
// problems (no path) have lines of their own.
std::optional<std::string> files_part(const json::Value* status) {
  const json::Value* problems = member(status, "problems");
  if (!problems || !problems->is_array()) return std::nullopt;
  std::optional<std::string> first;
  bool more = false;
  for (const json::Value& p : *problems) {
    const std::string path = string_of(member(&p, "path")).value_or("");
    if (path.empty()) continue;
    if (first) {
      more = true;
      break;
    }
    first = fmt::format("\"{}\": {}", path, string_of(member(&p, "why")).value_or(""));
  }
  if (!first) return std::nullopt;
  return more ? *first + "; `ferrolune status` lists more." : sentence(*first);
}

// Packs in storage that this key can't read, in the status's words.
std::optional<std::string> packs_part(const json::Value* status) {
  const json::Value* unreadable = member(status, "unreadable");
  if (!unreadable || !unreadable->is_array()) return std::nullopt;
  std::string names;
  for (const json::Value& pack : *unreadable) {
    const std::string name = string_of(&pack).value_or("");
    if (!name.empty()) names += (names.empty() ? "" : ", ") + name;
  }
  if (names.empty()) return std::nullopt;
  return fmt::format("In storage but not readable with this key, so left out: {}.", names);
}

// What went wrong, as the status lists it, each fault once: the last error
// isn't said again when storage's line says it, or the backup disk's says
// that the disk is full (`disk_full`); then what couldn't be read.
Check errors_check(const json::Value* status, const Check& storage, bool disk_full) {
  std::optional<std::string> error = string_of(member(status, "last_error"));
  std::optional<std::string_view> said_by;
  if (!storage.ok && (!error || *error == storage.note ||
                      bool_of(member(status, "waiting_for_space")) == true)) {
    said_by = "storage";
  } else if (error && disk_full) {
    said_by = "the backup disk";
  }
  std::string said = error && !said_by ? *error : std::string();
  for (const std::optional<std::string>& part : {files_part(status), packs_part(status)}) {
    if (part) said += (said.empty() ? "" : " ") + *part;
  }
  if (!said.empty()) return bad("Errors", said);
  if (said_by) return bad("Errors", fmt::format("Only the one with {}, above.", *said_by));
  return good("Errors", "None showing.");
}

Check last_backup_check(std::optional<uint64_t> last, uint64_t now) {
  const std::string name(kLastBackupCheck);
  if (!last) return bad(name, "No backup has finished yet.");
  const uint64_t age = age_of(*last, now);
  if (age <= kBackupOverdue) return good(name, fmt::format("{} ago.", age_text(age)));
  return bad(name, fmt::format("The last backup was {} ago. Check whether something is holding "
                               "it up.",
                               age_text(age)));
}

// Only for an agent that tells how far its change watcher reaches: folders
// past the watch limit wait for a look through everything, and the line
// says how to raise the limit.
std::optional<Check> watching_check(const json::Value* status) {
  constexpr std::string_view kName = "Watching for changes";
  const json::Value* watch = member(status, "watch");
  const std::optional<bool> unwatched = bool_of(member(watch, "unwatched"));
  if (!unwatched) return std::nullopt;
  if (!*unwatched) return good(std::string(kName), "Every folder is watched for changes.");
  return bad(std::string(kName), string_of(member(watch, "note"))
                                     .value_or("Some folders can't be watched for changes."));
}

Check integrity_check(const json::Value* status, uint64_t now) {
  constexpr std::string_view kName = "Integrity check";
  constexpr std::string_view kUnfinished =
      "The last check didn't finish, so it says nothing about the backup. It tries again by "
      "itself.";
  const json::Value* last = member(status, "last_check");
  const std::optional<bool> ok = bool_of(member(last, "ok"));
  const bool unfinished = bool_of(member(last, "finished")) == false;
  const bool passed = ok.value_or(true);
  if (ok == false && !unfinished) {
    return bad(std::string(kName), "The last check found a problem. Run `ferrolune check`.");
  }
  if (bool_of(member(last, "stuck")) == true) {
    return bad(std::string(kName),
               "Checks keep stopping before the end, so it's been over 2 weeks with nothing to "
               "show this backup can be restored. Run `ferrolune check`.");
  }
  std::optional<uint64_t> verified = u64_of(member(status, "last_verified"));
  if (!verified) {
    return good(std::string(kName),
                passed ? "None yet. It runs by itself within a week of the first backup."
                       : std::string(kUnfinished));
  }
  const uint64_t age = age_of(*verified, now);
  if (age > kCheckOverdue) {
    return bad(std::string(kName), fmt::format("The last check that passed was {} ago. Run "
                                               "`ferrolune check`.",
                                               age_text(age)));
  }
  return good(std::string(kName),
              passed ? fmt::format("Passed {} ago.", age_text(age)) : std::string(kUnfinished));
}

// The agent watches Ferrolune.app for new versions from its start, while it
// still opens or waits for its backup as much as once it is open; run from
// anywhere else it has no version to watch. Where it runs from says which.
// An agent that doesn't say where it runs from is known by its update
// state, which one run from no app has no trial in.
bool updates_itself(const json::Value* status) {
  if (std::optional<std::string> engine = string_of(member(status, "engine_path"))) {
    return uninstall::enclosing_app(fs::path(*engine)).has_value();
  }
  return member(member(status, "update"), "on_trial") != nullptr;
}

Check updates_check(const json::Value* status) {
  const json::Value* update = member(status, "update");
  if (std::optional<std::string> note = string_of(member(update, "note"))) {
    return good("Updates", *note);
  }
  const json::Value* no_way_back = member(update, "no_way_back");
  if (no_way_back && !no_way_back->is_null()) {
    return bad("Updates",
               "Ferrolune can't keep a copy of this version, so a bad update couldn't go back by "
               "itself. Move Ferrolune.app into a folder of your own that you can write to.");
  }
  if (!updates_itself(status)) {
    return good("Updates",
                "Ferrolune isn't running from Ferrolune.app, so it doesn't update itself. New "
                "versions are yours to install.");
  }
  return good("Updates",
              "Ferrolune updates itself, and can go back by itself if an update doesn't work.");
}

// With no agent: that nothing is being backed up and how to start the
// agent here, what stops the next backup run by hand, and when the last
// pass that went through was, as this computer noted it.
void no_agent_checks(std::vector<Check>& out, const config::Config& settings,
                     const fs::path& state_folder, const config::Home& home, uint64_t now) {
  std::string note = "The background agent isn't running, so nothing is being backed up.";
  if (Result<std::string> start = daemon::agent_start_command(home)) {
    note += fmt::format(" Start it with {}.", *start);
  }
  out.push_back(bad(std::string(kAgentCheck), std::move(note)));
  if (std::optional<std::string> away = folder_words(settings, home)) {
    out.push_back(bad("Storage", *away));
  }
  // Nothing noted says nothing: passes made before the note was kept, or
  // on another computer, may be in the backup all the same.
  if (std::optional<records::LastGood> good = daemon::read_last_good(state_folder)) {
    out.push_back(last_backup_check(good->time, now));
  }
}

// The checks that read a running agent's status, from "Background agent" on.
void agent_checks(std::vector<Check>& out, const json::Value* status,
                  const config::Config& settings, const config::Home& home, uint64_t now,
                  bool disk_full) {
  // What it waits for, as the status's first line says it.
  const std::string state = records::state_shown(
      string_of(member(status, "state")).value_or("unknown"),
      string_of(member(status, "waiting_for")));
  out.push_back(good(std::string(kAgentCheck), fmt::format("Running, and {}.", state)));
  if (std::optional<bool> access = bool_of(member(status, "full_disk_access"))) {
    out.push_back(*access ? good("Folder access", "The agent can reach everything.")
                          : bad("Folder access",
                                "Linux is keeping the agent out of some folders, so they aren't "
                                "backed up. Open Ferrolune and follow what it says."));
  }
  const Check storage = storage_check(status, settings, home);
  out.push_back(storage);
  out.push_back(last_backup_check(u64_of(member(status, "last_success")), now));
  if (std::optional<Check> watching = watching_check(status)) out.push_back(*watching);
  out.push_back(integrity_check(status, now));
  out.push_back(errors_check(status, storage, disk_full));
  if (std::optional<std::string> upkeep = string_of(member(status, "upkeep_error"))) {
    out.push_back(bad("Upkeep", *upkeep));
  }
  if (std::optional<std::string> reason = string_of(member(member(status, "hold"), "reason"))) {
    std::replace(reason->begin(), reason->end(), '_', ' ');
    out.push_back(good("Holding", fmt::format("Backups are waiting: {}.", *reason)));
  }
  out.push_back(updates_check(status));
}

// The loader's words for settings that can't be read, the file's path in
// quotes: the report's redactor ends a path at its closing quote, so the
// words after it stay readable there.
std::string unreadable_note(const Error& failure, const fs::path& state_folder) {
  std::string text = failure.message();
  const std::string file = records::path_text(state_folder / names::kSettings);
  const std::string quoted = "\"" + file + "\"";
  for (size_t at = text.find(file); at != std::string::npos; at = text.find(file, at)) {
    text.replace(at, file.size(), quoted);
    at += quoted.size();
  }
  return unicode::capitalise(text) + ".";
}

}  // namespace

const json::Value* member(const json::Value* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(std::string(key));
  return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> string_of(const json::Value* v) {
  return v && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
}

std::optional<bool> bool_of(const json::Value* v) {
  return v && v->is_boolean() ? std::optional(v->get<bool>()) : std::nullopt;
}

std::optional<uint64_t> u64_of(const json::Value* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  int64_t signed_value = v->get<int64_t>();
  return signed_value >= 0 ? std::optional(static_cast<uint64_t>(signed_value)) : std::nullopt;
}

Check disk_space_check(std::optional<uint64_t> free_bytes) {
  if (free_bytes && *free_bytes < kLowSpace) {
    return bad("Disk space",
               "This computer has less than 2 GB free, so Ferrolune is working with less. Free "
               "up some space.");
  }
  return good("Disk space", "There's room to work.");
}

Check backup_disk_words(const std::string& place, std::optional<uint64_t> free_bytes,
                        RoomWanted wanted) {
  constexpr std::string_view kName = "Backup disk";
  if (!free_bytes || *free_bytes >= kLowSpace) {
    return good(std::string(kName), "There's room for more backups.");
  }
  // The folder in quotes: the report's redactor ends a path at its closing
  // quote, so the words after it stay readable there.
  if (wanted != RoomWanted::kNo) {
    const std::string_view helps =
        wanted == RoomWanted::kAgentWaits
            ? "Free up some space on it and backups start again by themselves."
            : "Free up some space on it, move the backup to a bigger disk or back up fewer "
              "folders, and run `ferrolune backup-now`.";
    return bad(std::string(kName),
               fmt::format("The disk that holds your backup folder, \"{}\", is full, so nothing "
                           "more is being saved. {}",
                           place, helps));
  }
  return bad(std::string(kName),
             fmt::format("The disk that holds your backup folder, \"{}\", has {} free, so it "
                         "fills up soon. Free up some space on it.",
                         place, sizes::format_size(*free_bytes)));
}

bool waits_for_room(const json::Value* status) {
  return string_of(member(status, "waiting_for")) == records::kWaitingForRoom ||
         bool_of(member(status, "waiting_for_space")) == true;
}

RoomWanted room_wanted(const json::Value* status, const fs::path& noted, const fs::path& backup) {
  if (status) return waits_for_room(status) ? RoomWanted::kAgentWaits : RoomWanted::kNo;
  const bool noted_here =
      !noted.empty() && noted.lexically_normal() == backup.lexically_normal();
  return noted_here ? RoomWanted::kLastPass : RoomWanted::kNo;
}

std::optional<Check> backup_disk_check(const config::Config& settings,
                                       const fs::path& state_folder, const json::Value* status) {
  const auto* local = std::get_if<config::LocalStore>(&settings.store);
  if (!local) return std::nullopt;
  // A drive that isn't there is the storage check's to tell; a backup on
  // the home folder's disk is the disk space check's.
  const std::optional<dev_t> backup = volumes::device_of(local->path);
  if (!backup || backup == volumes::device_of(state_folder)) return std::nullopt;
  return backup_disk_words(utf8::lossy(local->path.string()), volumes::free_bytes(local->path),
                           room_wanted(status, daemon::room_wanted_at(state_folder), local->path));
}

uint64_t entries_bytes(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  uint64_t total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    total = add_saturating(total, size);
  }
  ::closedir(dir);
  return total;
}

namespace {

// With settings that don't load: how to set up, or what stands in the way
// (a file that doesn't read, or one moved away on a computer set up, which
// undo puts back), then what doesn't need the settings.
std::vector<Check> without_settings(const Error& failure, const fs::path& state_folder,
                                    const config::Home& home) {
  const bool no_file = failure.has<config::NotSetUp>();
  const std::optional<std::string> missing =
      no_file ? config::settings_file_missing(home) : std::nullopt;
  if (no_file && !missing) {
    return {bad(std::string(kSetUpCheck), "Ferrolune isn't set up yet. Run `ferrolune init`, or "
                                          "`ferrolune recover` with your 24 words.")};
  }
  // The loader's words name the line and column.
  return {bad(std::string(kSetUpCheck), missing ? unicode::capitalise(*missing) + "."
                                                : unreadable_note(failure, state_folder)),
          local_folder_check(state_folder), disk_space_check(volumes::free_bytes(state_folder)),
          logs_check(state_folder)};
}

}  // namespace

std::vector<Check> make_checks(const Result<config::Loaded>& settings, const json::Value* status,
                               const fs::path& state_folder, const config::Home& home,
                               uint64_t now) {
  if (!settings) return without_settings(settings.error(), state_folder, home);
  std::vector<Check> out;
  out.push_back(good(std::string(kSetUpCheck), "Settings are in place."));
  if (!settings->problems.empty()) out.push_back(settings_check(*settings));
  out.push_back(settings->config.words_confirmed
                    ? good("24 words", "Your 24 words have been confirmed.")
                    : bad("24 words", "Nothing is uploaded until you've confirmed your 24 words. "
                                      "Run `ferrolune confirm-words`, and `ferrolune words` to "
                                      "see them again first."));
  out.push_back(local_folder_check(state_folder));
  out.push_back(disk_space_check(volumes::free_bytes(state_folder)));
  const std::optional<Check> backup = backup_disk_check(settings->config, state_folder, status);
  if (backup) out.push_back(*backup);
  out.push_back(logs_check(state_folder));
  if (!status) {
    no_agent_checks(out, settings->config, state_folder, home, now);
    return out;
  }
  // Low with a pass waiting for room there, the disk's line says it is full.
  const bool disk_full = backup && !backup->ok && waits_for_room(status);
  agent_checks(out, status, settings->config, home, now, disk_full);
  return out;
}

}  // namespace ferrolune::doctor::detail
