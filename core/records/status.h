// The status reply: the agent's picture of itself for the app and the front
// end (whether backups run and why not, the last pass, the running pass's
// counters, problems, and notes on storage, the clock, power, the network,
// the settings and the drives). The agent answers `status`, `pause`,
// `resume`, `conditions`, `access_check` and the commands that change its
// surroundings or settings with it.
//
// Contract: the running agent writes every key but the two a waiting agent
// adds and `job_progress` (there only while a check or a prune runs), a
// text, time or group that isn't there as null (keys in byte order,
// as every reply). A waiting agent (agent/state/waiting.h) knows nothing of
// a pass, the surroundings or the drives: its reply, the one that holds
// `waiting_for_storage`, is written in the record's short form, without the
// fields marked omit_short, and its `run` holds only the eight counters.
// Every field reads leniently and is defaulted: a key that is missing or of
// another type reads as absent, so that the front end shows what a reply
// holds and passes over the rest, whichever agent wrote it; an entry of
// `blocked_networks`, `problems`, `drives` or `unreadable` that doesn't
// read is an empty one, so that each entry still shows (a reader passes
// over a pack without a name). The groups are records made by their owners
// in the agent; `instruction` stays a plain value, since the front end
// doesn't look inside it, and `update` keeps the self-update's own keys as
// they came beside the two the front end and the agent name.
//
// Plain values; thread-safe as values are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_record.h"
#include "core/records/notes.h"
#include "core/records/settings.h"
#include "core/records/upkeep_shapes.h"

namespace ferrolune::records {

// What changed since the last pass and when the next one may start.
struct ChangesShown {
  uint64_t folders = 0;
  std::optional<uint64_t> next_pass;
  // Whether changes wait, and for what: a line for the person.
  std::optional<std::string> note;
  std::optional<uint64_t> since;
  std::optional<uint64_t> walk_owed;  // a full look through everything is due by then

  static constexpr auto json_form() {
    using namespace json;
    using S = ChangesShown;
    return record<S>("ChangesShown", lenient("folders", &S::folders),
                     lenient("next_pass", &S::next_pass), lenient("note", &S::note),
                     lenient("since", &S::since), lenient("walk_owed", &S::walk_owed))
        .object_only();
  }
};

// How far the change watcher reaches: the folders it watches, the most
// watches Linux lets this user hold (none when it can't be told), whether
// some folders are left without one, and then the line that says what that
// means and how to raise the limit. An agent that could make no watcher at
// all watches 0 folders, with every folder left without one.
struct WatchShown {
  std::optional<uint64_t> limit;
  std::optional<std::string> note;
  bool unwatched = false;
  uint64_t watched = 0;

  static constexpr auto json_form() {
    using namespace json;
    using S = WatchShown;
    return record<S>("WatchShown", lenient("limit", &S::limit), lenient("note", &S::note),
                     lenient("unwatched", &S::unwatched), lenient("watched", &S::watched))
        .object_only();
  }
};

// The self-update's part of the status. Its keys other than these two are
// there only while the self-update runs (update/update.h) and are kept as
// they came; `note` says what an update did that the person should know.
struct UpdateShown {
  std::optional<std::string> note;
  bool restart_waiting = false;  // a new version waits for the agent to restart
  json::Value others = json::Value::object();

  static constexpr auto json_form() {
    using namespace json;
    using S = UpdateShown;
    return record<S>("UpdateShown", lenient("note", &S::note, omit_none),
                     lenient("restart_waiting", &S::restart_waiting))
        .keep_unknown(&S::others)
        .object_only();
  }
};

// This computer looks restored or cloned from another's backup.
struct CopiedShown {
  std::optional<std::string> from_host;
  std::string kind;
  std::optional<std::string> note;
  uint64_t noticed_unix = 0;

  static constexpr auto json_form() {
    using namespace json;
    using S = CopiedShown;
    return record<S>("CopiedShown", lenient("from_host", &S::from_host), lenient("kind", &S::kind),
                     lenient("note", &S::note), lenient("noticed_unix", &S::noticed_unix)).object_only();
  }
};

// How far the first backup has got, of its whole when that is known.
struct FirstBackupShown {
  uint64_t bytes_done = 0;
  std::optional<uint64_t> bytes_total;

  static constexpr auto json_form() {
    using namespace json;
    using S = FirstBackupShown;
    return record<S>("FirstBackupShown", lenient("bytes_done", &S::bytes_done),
                     lenient("bytes_total", &S::bytes_total)).object_only();
  }
};

struct LargeWaiting {
  uint64_t bytes = 0;
  uint64_t files = 0;

  static constexpr auto json_form() {
    using namespace json;
    return record<LargeWaiting>("LargeWaiting", lenient("bytes", &LargeWaiting::bytes),
                                lenient("files", &LargeWaiting::files)).object_only();
  }
};

// The network this computer is on.
struct NetworkShown {
  bool blocked = false;
  std::optional<std::string> here;
  bool metered = false;

  static constexpr auto json_form() {
    using namespace json;
    using S = NetworkShown;
    return record<S>("NetworkShown", lenient("blocked", &S::blocked), lenient("here", &S::here),
                     lenient("metered", &S::metered)).object_only();
  }
};

struct QuietHoursShown {
  bool active = false;
  std::string end;
  uint64_t next_change = 0;
  std::string start;

  static constexpr auto json_form() {
    using namespace json;
    using S = QuietHoursShown;
    return record<S>("QuietHoursShown", lenient("active", &S::active), lenient("end", &S::end),
                     lenient("next_change", &S::next_change), lenient("start", &S::start)).object_only();
  }
};

// How far the upkeep job running now has got with its packs: the packs a
// check reads, or those a prune rewrites or deletes, and their stored
// bytes; the totals are 0 until the job knows them.
struct JobProgressShown {
  uint64_t packs_done = 0, packs_total = 0, bytes_done = 0, bytes_total = 0;

  bool operator==(const JobProgressShown&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using S = JobProgressShown;
    return record<S>("JobProgressShown", lenient("bytes_done", &S::bytes_done),
                     lenient("bytes_total", &S::bytes_total),
                     lenient("packs_done", &S::packs_done),
                     lenient("packs_total", &S::packs_total)).object_only();
  }
};

// The running pass's counters, and how long it has run. A waiting agent
// runs no pass: without `held_still` only the eight counters are written.
struct RunShown {
  std::optional<double> elapsed_seconds;
  uint64_t files_seen = 0, files_read = 0, bytes_seen = 0, bytes_read = 0, bytes_new = 0,
           bytes_uploaded = 0, skipped = 0, errors = 0;
  std::optional<uint64_t> held_still;

  static constexpr auto json_form() {
    using namespace json;
    using S = RunShown;
    return record<S>("RunShown", lenient("elapsed_seconds", &S::elapsed_seconds, omit_short),
                     lenient("files_seen", &S::files_seen), lenient("files_read", &S::files_read),
                     lenient("bytes_seen", &S::bytes_seen), lenient("bytes_read", &S::bytes_read),
                     lenient("bytes_new", &S::bytes_new),
                     lenient("bytes_uploaded", &S::bytes_uploaded),
                     lenient("skipped", &S::skipped), lenient("errors", &S::errors),
                     lenient("held_still", &S::held_still, omit_short))
        .short_when([](const S& r) { return !r.held_still; })
        .object_only();
  }
};

// Storage that has stopped answering: where, since when, and the note.
struct StorageWaitShown {
  std::string host;
  std::optional<std::string> note;
  uint64_t since = 0;
  // Storage turns calls away (`since` the first) rather than keeping
  // silent (`since` it last moved anything): nothing waits on it.
  bool turned_away = false;

  static constexpr auto json_form() {
    using namespace json;
    using S = StorageWaitShown;
    return record<S>("StorageWaitShown", lenient("host", &S::host), lenient("note", &S::note),
                     lenient("since", &S::since), lenient("turned_away", &S::turned_away))
        .object_only();
  }
};

// How uploads are paced.
struct UploadShown {
  bool automatic = false;  // "auto"
  bool giving_way = false;
  std::optional<uint64_t> limit_bytes_per_second;
  std::optional<std::string> note;

  static constexpr auto json_form() {
    using namespace json;
    using S = UploadShown;
    return record<S>("UploadShown", lenient("auto", &S::automatic),
                     lenient("giving_way", &S::giving_way),
                     lenient("limit_bytes_per_second", &S::limit_bytes_per_second),
                     lenient("note", &S::note)).object_only();
  }
};

// A drive's reminder: that it leaves the backup soon ("leaving"), or that it
// has been away a long time ("away").
struct DriveNotice {
  std::string kind;
  std::string note;

  bool operator==(const DriveNotice&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<DriveNotice>("DriveNotice", lenient("kind", &DriveNotice::kind),
                               lenient("note", &DriveNotice::note)).object_only();
  }
};

// A drive chosen to be backed up, as the reply shows it: whether it is
// plugged in, when it was last seen and when its files leave the backup
// (none when they don't), its state and the sentence for people.
struct DriveShown {
  bool here = false;
  std::string id;
  uint64_t last_seen = 0;
  std::optional<uint64_t> leaves_on;
  std::string name;
  std::string note;
  std::optional<DriveNotice> notice;
  std::string path;
  std::string state;

  bool operator==(const DriveShown&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using S = DriveShown;
    return record<S>("DriveShown", lenient("here", &S::here), lenient("id", &S::id),
                     lenient("last_seen", &S::last_seen), lenient("leaves_on", &S::leaves_on),
                     lenient("name", &S::name), lenient("note", &S::note),
                     lenient("notice", &S::notice), lenient("path", &S::path),
                     lenient("state", &S::state)).object_only();
  }
};

// One reason's share of the skipped summary.
struct SkipReasonCount {
  uint64_t bytes = 0;
  uint64_t files = 0;
  uint64_t folders = 0;
  std::string reason;

  bool operator==(const SkipReasonCount&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using S = SkipReasonCount;
    return record<S>("SkipReasonCount", lenient("bytes", &S::bytes), lenient("files", &S::files),
                     lenient("folders", &S::folders), lenient("reason", &S::reason)).object_only();
  }
};

// What the rules leave out, summed over the reasons, and when it was
// counted. The agent writes every member; a reader that finds the files or
// the bytes missing (or of another type) shows no summary rather than a
// partial one.
struct SkippedSummary {
  std::optional<uint64_t> as_of;
  std::optional<uint64_t> bytes;
  std::optional<uint64_t> files;
  std::optional<uint64_t> folders;
  std::optional<std::vector<SkipReasonCount>> reasons;

  bool operator==(const SkippedSummary&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using S = SkippedSummary;
    return record<S>("SkippedSummary", lenient("as_of", &S::as_of, omit_none),
                     lenient("bytes", &S::bytes, omit_none), lenient("files", &S::files, omit_none),
                     lenient("folders", &S::folders, omit_none),
                     lenient("reasons", &S::reasons, omit_none)).object_only();
  }
};

// The values of `waiting_for`, which readers other than people (the
// doctor) compare with: room, or what a storage failure keeps the agent
// waiting for.
inline constexpr std::string_view kWaitingForRoom = "room on the disk";
inline constexpr std::string_view kWaitingForFolder = "the backup folder";
inline constexpr std::string_view kWaitingForKeys = "storage to take this computer's keys";
inline constexpr std::string_view kWaitingForWriting = "write access to the backup folder";

struct StatusReply {
  std::vector<config::BlockedNetwork> blocked_networks;
  ChangesShown changes;
  std::optional<std::string> clock_note;
  std::optional<int64_t> clock_skew_seconds;
  std::optional<CopiedShown> copied;
  std::vector<DriveShown> drives;
  bool encrypted = true;
  std::optional<std::string> engine_path;
  std::optional<FirstBackupShown> first_backup;
  std::optional<bool> full_disk_access;  // none when unknown
  std::optional<uint64_t> history_days;
  std::optional<Hold> hold;  // none when nothing holds backups
  bool hosted = false;
  std::optional<json::Value> instruction;
  std::optional<JobProgressShown> job_progress;  // only while an upkeep job runs
  std::string key_fingerprint;
  LargeWaiting large_waiting;
  std::optional<LastCheck> last_check;
  std::optional<std::string> last_error;
  std::optional<uint64_t> last_seq;
  std::optional<uint64_t> last_success;
  std::optional<uint64_t> last_verified;
  bool low_disk = false;
  std::optional<std::string> low_disk_note;
  bool low_power = false;
  std::optional<std::string> low_power_note;
  uint64_t marked_waiting = 0;
  NetworkShown network;
  std::optional<uint64_t> paused_until;
  uint64_t pid = 0;
  std::vector<PathAndWhy> problems;
  uint64_t protected_bytes = 0;
  uint64_t protected_files = 0;
  bool queued = false;
  std::optional<QuietHoursShown> quiet_hours;
  std::optional<RunShown> run;
  std::optional<std::string> settings_note;
  bool settings_waiting = false;
  bool skipped_counting = false;
  std::optional<SkippedSummary> skipped_summary;
  std::optional<std::string> state;
  // The last pass failed for storage (`last_error` says how): it refused the
  // keys, couldn't be reached or the backup folder wasn't there; for a
  // waiting agent, the last attempt to open the backup did.
  bool storage_failed = false;
  std::optional<StorageWaitShown> storage_wait;
  std::vector<std::string> unreadable;  // the names of packs storage can't read
  UpdateShown update;
  std::optional<std::string> upkeep_error;
  UploadShown upload;
  std::string version;
  // What an idle agent waits for before it can back up again ("the backup
  // folder", "room on the disk"), for the first line people read.
  std::optional<std::string> waiting_for;
  std::optional<bool> waiting_for_space;    // a waiting agent's: the disk is full
  std::optional<bool> waiting_for_storage;  // a waiting agent's: always true
  std::optional<WatchShown> watch;          // none before the agent tried for a watcher
  bool words_unconfirmed = false;

  static constexpr auto json_form() {
    using namespace json;
    using S = StatusReply;
    return record<S>(
        "StatusReply", lenient_items("blocked_networks", &S::blocked_networks, omit_short),
        lenient("changes", &S::changes, omit_short),
        lenient("clock_note", &S::clock_note, omit_short),
        lenient("clock_skew_seconds", &S::clock_skew_seconds, omit_short),
        lenient("copied", &S::copied, omit_short),
        lenient_items("drives", &S::drives, omit_short),
        lenient("encrypted", &S::encrypted), lenient("engine_path", &S::engine_path),
        lenient("first_backup", &S::first_backup),
        lenient("full_disk_access", &S::full_disk_access),
        lenient("history_days", &S::history_days, omit_short),
        lenient("hold", &S::hold, omit_short), lenient("hosted", &S::hosted),
        lenient("instruction", &S::instruction, omit_short),
        lenient("job_progress", &S::job_progress, omit_none),
        lenient("key_fingerprint", &S::key_fingerprint),
        lenient("large_waiting", &S::large_waiting, omit_short),
        lenient("last_check", &S::last_check), lenient("last_error", &S::last_error),
        lenient("last_seq", &S::last_seq, omit_short), lenient("last_success", &S::last_success),
        lenient("last_verified", &S::last_verified), lenient("low_disk", &S::low_disk, omit_short),
        lenient("low_disk_note", &S::low_disk_note, omit_short),
        lenient("low_power", &S::low_power, omit_short),
        lenient("low_power_note", &S::low_power_note, omit_short),
        lenient("marked_waiting", &S::marked_waiting, omit_short),
        lenient("network", &S::network, omit_short), lenient("paused_until", &S::paused_until),
        lenient("pid", &S::pid), lenient_items("problems", &S::problems, omit_empty_when_short),
        lenient("protected_bytes", &S::protected_bytes),
        lenient("protected_files", &S::protected_files), lenient("queued", &S::queued),
        lenient("quiet_hours", &S::quiet_hours, omit_short), lenient("run", &S::run),
        lenient("settings_note", &S::settings_note),
        lenient("settings_waiting", &S::settings_waiting),
        lenient("skipped_counting", &S::skipped_counting, omit_short),
        lenient("skipped_summary", &S::skipped_summary, omit_short), lenient("state", &S::state),
        lenient("storage_failed", &S::storage_failed),
        lenient("storage_wait", &S::storage_wait, omit_none_when_short),
        lenient_items("unreadable", &S::unreadable), lenient("update", &S::update, omit_short),
        lenient("upkeep_error", &S::upkeep_error), lenient("upload", &S::upload, omit_short),
        lenient("version", &S::version), lenient("waiting_for", &S::waiting_for, omit_none),
        lenient("waiting_for_space", &S::waiting_for_space, omit_none),
        lenient("waiting_for_storage", &S::waiting_for_storage, omit_none),
        lenient("watch", &S::watch, omit_short),
        lenient("words_unconfirmed", &S::words_unconfirmed, omit_short))
        .short_when([](const S& r) { return r.waiting_for_storage.has_value(); })
        .object_only();
  }
};

// The state as people read it: for an idle agent kept from backing up, what
// it waits for ("waiting for the backup folder"), since "idle" would read as
// all being well; else the state word.
inline std::string state_shown(std::string_view state,
                               const std::optional<std::string>& waiting_for) {
  if (state == "idle" && waiting_for) return "waiting for " + *waiting_for;
  return std::string(state);
}

}  // namespace ferrolune::records
