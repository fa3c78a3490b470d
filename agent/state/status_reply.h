// The agent's picture of itself for the app and the front end: one JSON
// object with whether backups run and why not, what the last pass did, the
// running pass's counters, problems, and notes about storage that isn't
// answering, the clock, power, the network, the settings and the drives. The agent answers `status`,
// `pause`, `resume`, `conditions` and the settings commands with it.
//
// Two steps: `view_of` copies what the reply shows out of the state, group
// by group, one lock at a time (status, first backup, progress, problems,
// conditions, quiet hours, the hold's groups, drives, networks, the lists,
// access, instruction, watcher (its pending changes and how far its watches
// reach, beside the watch limit read from /proc; when the worker could make
// none, the limit on inotify instances), skipped, the worker's next pass,
// the store's wait watch) and never two at once; then
// `build_status` assembles the object from the copy and the time, with no
// lock and no side effect (`status_of`, the record the reply is written
// from, core/records/status.h).
// Members from different groups are therefore not one atomic picture: a
// pass may end between two reads. What is coming (the changes waiting and
// the next pass) is worded by agent/state/coming.h.
//
// `view_of` has one side effect: while the first backup is under way it
// raises the recorded bytes done to what the running pass has read, and
// keeps the raised record when its note was written.
//
// Thread-safety: any connection thread may build a reply while the worker,
// the timer and other connections change the state. Never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/shared/failure_words.h"
#include "agent/shared/storage_wait.h"
#include "agent/state/agent_state.h"
#include "agent/state/watch_note.h"
#include "core/json/json_value.h"
#include "core/records/notes.h"
#include "core/records/status.h"
#include "core/repo/repo_records.h"
#include "core/store/store.h"

namespace ferrolune::daemon {

inline constexpr uint64_t kClockNoteFrom = 600;

// What an idle agent says it waits for (`waiting_for`): room, or what a
// storage failure keeps it waiting for (failure_words.h).
using records::kWaitingForRoom;

// The running pass's counters, and how long it has run.
struct RunCounts : backup::Counts {
  std::optional<double> elapsed_seconds;
};

// What the settings file says, as far as the reply shows it.
struct SettingsView {
  bool hosted = false;
  bool waiting = false;  // changes wait for the person's acceptance
  std::optional<std::string> note;
};

// Everything the status reply shows, copied out of the state.
struct StatusView {
  StatusGroup status;
  std::optional<records::FirstBackup> first_backup;
  RunCounts run;
  std::optional<std::string_view> job;
  std::optional<records::JobProgressShown> job_progress;
  std::vector<records::PathAndWhy> problems;
  std::optional<repo::Copied> copied;
  ConditionsGroup conditions;
  std::optional<config::Window> quiet_hours;
  std::optional<records::Hold> hold;
  std::optional<uint64_t> history_span;
  std::vector<records::DriveShown> drives;
  NetworksGroup networks;
  uint64_t large_files = 0, large_bytes = 0;
  uint64_t marked = 0;
  Access access = Access::Unknown;
  std::optional<json::Value> instruction;
  size_t changed_folders = 0;
  std::optional<uint64_t> changes_since;
  std::optional<WatchView> watch;  // none before the worker has tried for a watcher
  std::optional<records::SkippedSummary> skipped_summary;
  SettingsView settings;
  std::string settings_file;  // config.json, as the notes name it
  bool control_paused = false;
  bool giving_way = false;
  bool giving_way_now = false;  // other traffic slows the uploads
  bool held_by_limit = false;   // the upload limit holds transfers back
  bool auto_throttle = false;
  bool queued = false;
  bool skipped_counting = false;
  bool restart_waiting = false;
  // The self-update fields, restart_waiting aside.
  json::Value update = json::Value::object();
  NextPass next_pass;
  uint64_t walk_owed = 0, upload_limit = 0;
  std::vector<std::string> unreadable;  // packs storage can't read
  bool low_disk = false;
  std::optional<StorageWait> storage_wait;
  std::string key_fingerprint;
  std::optional<std::string> engine_path;
  uint64_t pid = 0;
  std::string version;
};

records::StatusReply status_record(AgentState& state);
// The same as a JSON value, for those that put it inside another reply.
json::Value status_reply(AgentState& state);

StatusView view_of(AgentState& state);
records::StatusReply status_of(const StatusView& view, uint64_t now);
json::Value build_status(const StatusView& view, uint64_t now);

// The pure rules of the reply, each from its inputs alone.
std::optional<std::string> clock_note(std::optional<int64_t> skew);
std::optional<std::string> shown_error(const StatusGroup& status);
std::string_view state_word(bool control_paused, std::optional<std::string_view> job,
                            std::string_view word);
records::FirstBackupShown bytes_done_shown(const records::FirstBackup& record);
// The stall of the backup's store, if it has one, with its time on the wall
// clock.
std::optional<StorageWait> storage_wait(store::Store& store, const platform::Clock& clock);
// The reply's `storage_wait`: the stall and the note that says it.
std::optional<records::StorageWaitShown> storage_wait_shown(const std::optional<StorageWait>& wait,
                                                            uint64_t now);
// The settings as the reply shows them; loads them from `home`.
SettingsView settings_view(const config::Home& home);
// This program's path as the system reports it; none when it can't tell.
std::optional<std::string> engine_path();

}  // namespace ferrolune::daemon
