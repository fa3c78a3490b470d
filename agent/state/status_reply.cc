#include "agent/state/status_reply.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <variant>

#include "agent/shared/pass_config.h"
#include "agent/state/coming.h"
#include "agent/state/hold.h"
#include "agent/state/reply_lists.h"
#include "agent/state/settings_note.h"
#include "base/plural.h"
#include "core/control/control.h"
#include "core/json/json_record.h"
#include "core/records/path_text.h"
#include "core/state/quiet_hours.h"
#include "platform/process.h"

namespace ferrolune::daemon {

namespace {

constexpr std::string_view kOverdue =
    "The integrity check hasn't finished in over 2 weeks, so nothing has shown this backup can "
    "still be restored. Check it again with `ferrolune check`.";

// The value of a record the reply holds; none of them holds a path, so
// writing cannot fail.
template <class T>
json::Value value_of(const T& shown) {
  Result<json::Value> value = json::serialize_value(shown);
  return value ? std::move(*value) : json::Value(nullptr);
}

// 0 reads as none.
std::optional<uint64_t> zero_as_none(uint64_t t) {
  return t == 0 ? std::nullopt : std::optional<uint64_t>(t);
}

std::optional<std::string> note_if(bool on, std::string_view note) {
  return on ? std::optional<std::string>(note) : std::nullopt;
}

// The bytes seen count the files being read as far as they are read, so
// that the figure moves while a large file is read.
records::RunShown run_shown(const RunCounts& r) {
  return records::RunShown{r.elapsed_seconds,
                           r.files_seen,
                           r.files_read,
                           r.bytes_seen + r.bytes_reading,
                           r.bytes_read,
                           r.bytes_new,
                           r.bytes_uploaded,
                           r.skipped,
                           r.errors,
                           r.held_still};
}

records::QuietHoursShown quiet_hours_shown(const config::Window& w, uint64_t now) {
  return records::QuietHoursShown{config::in_window(w, now), w.end.fmt(),
                                  config::next_change(w, now), w.start.fmt()};
}

records::NetworkShown network_shown(const NetworksGroup& n, bool metered) {
  bool blocked = n.current && std::ranges::any_of(n.blocked, [&](const config::BlockedNetwork& b) {
                   return b.id == *n.current;
                 });
  return records::NetworkShown{blocked, n.current, metered};
}

std::optional<bool> access_shown(Access access) {
  if (access == Access::Unknown) return std::nullopt;
  return access == Access::Yes;
}

std::optional<records::FirstBackupShown> first_backup_shown(const StatusView& v) {
  if (v.status.last_success || !v.first_backup) return std::nullopt;
  return bytes_done_shown(*v.first_backup);
}

records::CopiedShown copied_shown(const repo::Copied& copied,
                                  const std::optional<std::string>& from_host) {
  std::string note;
  if (copied.kind != repo::kCloned) {
    note = "This computer looks restored from an older copy. It carries on from the newest backup, "
           "with nothing uploaded twice.";
  } else {
    note = fmt::format("This computer looks like a copy of {}. It now backs up on its own, with "
                       "nothing uploaded twice.",
                       from_host.value_or("another computer"));
  }
  return records::CopiedShown{from_host, copied.kind, std::move(note), copied.noticed_unix};
}

// Every problem the reply words, the backup's own (an empty path) before
// those of the files: a program reading `problems` sees what a person reads.
std::vector<records::PathAndWhy> problems_shown(const records::StatusReply& out,
                                                const std::vector<records::PathAndWhy>& files) {
  std::vector<records::PathAndWhy> all;
  for (const std::optional<std::string>& why :
       {out.last_error, out.upkeep_error,
        out.storage_wait ? out.storage_wait->note : std::nullopt}) {
    if (why) all.push_back({"", *why});
  }
  all.insert(all.end(), files.begin(), files.end());
  if (all.size() > kProblemsShown) all.resize(kProblemsShown);
  return all;
}

// What slows the pass under way, said while it does and gone with it: the
// person's upload limit while transfers wait for it (the battery's cap, when
// it is the lower, has the power note), else other traffic while giving way.
// Storage that doesn't answer or can't be reached is neither, and says so in
// its own note.
std::optional<std::string> upload_note(const StatusView& v, bool storage_waits) {
  if (v.status.state != kBackingUp || storage_waits) return std::nullopt;
  const bool slow = v.conditions.on_battery || v.conditions.low_power;
  const bool limit_in_force =
      v.upload_limit != 0 && upload_cap(v.upload_limit, slow) == v.upload_limit;
  if (v.held_by_limit && limit_in_force) {
    return upload_limit_words(v.upload_limit / control::kBytesPerMegabit, v.settings_file);
  }
  return note_if(v.giving_way_now, "Going slower to leave room on the network.");
}

// What an idle agent waits for: room on a disk a pass filled, or what the
// storage failure that stopped the last pass waits for (the backup folder,
// write access to it, storage taking the keys).
std::optional<std::string> waiting_for(const StatusView& v, const records::StatusReply& out) {
  if (out.state != kIdle) return std::nullopt;
  if (v.next_pass.why == NextPassWhy::Room) return std::string(kWaitingForRoom);
  if (out.storage_failed && v.status.waits_for) return std::string(*v.status.waits_for);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> clock_note(std::optional<int64_t> skew) {
  if (!skew) return std::nullopt;
  const uint64_t size =
      *skew < 0 ? 0 - static_cast<uint64_t>(*skew) : static_cast<uint64_t>(*skew);
  if (size < kClockNoteFrom) return std::nullopt;
  const uint64_t days = size / 86'400;
  std::string amount = days >= 1 ? plural::count(days, "day", "days")
                                 : plural::count(size / 3600, "hour", "hours");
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

std::optional<StorageWait> storage_wait(store::Store& store, const platform::Clock& clock) {
  return storage_wait(store.waits(), clock);
}

std::optional<records::StorageWaitShown> storage_wait_shown(const std::optional<StorageWait>& wait,
                                                            uint64_t now) {
  if (!wait) return std::nullopt;
  return records::StorageWaitShown{
      wait->host, wait_words(*wait, now) + " The backup goes on when it answers.",
      wait->since, wait->turned_away};
}

records::FirstBackupShown bytes_done_shown(const records::FirstBackup& record) {
  return records::FirstBackupShown{record.done, record.total};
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

records::StatusReply status_of(const StatusView& v, uint64_t now) {
  const StatusGroup& s = v.status;
  const bool low_power = v.conditions.on_battery || v.conditions.low_power;
  const bool metered = v.conditions.expensive_network || v.conditions.constrained_network;
  records::StatusReply out;
  out.blocked_networks = v.networks.blocked;
  // The changes a failed pass left wait as much as those since.
  const size_t folders = v.changed_folders + v.next_pass.carried;
  ComingShown coming = coming_shown({.folders = folders,
                                     .next = v.next_pass,
                                     .hold = v.hold,
                                     .words_unconfirmed = s.words_unconfirmed,
                                     .backing_up = s.state == kBackingUp},
                                    now);
  out.changes = {folders, coming.next_pass, std::move(coming.note), v.changes_since,
                 zero_as_none(v.walk_owed)};
  out.clock_note = clock_note(s.clock_skew);
  out.clock_skew_seconds = s.clock_skew;
  if (v.copied) out.copied = copied_shown(*v.copied, s.copied_from_host);
  out.drives = v.drives;
  out.encrypted = true;
  out.engine_path = v.engine_path;
  out.first_backup = first_backup_shown(v);
  out.full_disk_access = access_shown(v.access);
  if (v.history_span) out.history_days = *v.history_span / 86'400;
  out.hold = v.hold;
  out.hosted = v.settings.hosted;
  out.instruction = v.instruction;
  out.job_progress = v.job_progress;
  out.key_fingerprint = v.key_fingerprint;
  out.large_waiting = {v.large_bytes, v.large_files};
  out.last_check = s.last_check;
  out.last_error = shown_error(s);
  out.last_seq = s.latest_seq;
  out.last_success = s.last_success;
  out.last_verified = s.last_verified;
  out.low_disk = v.low_disk;
  out.low_disk_note =
      note_if(v.low_disk, "Under 2 GB free, so Ferrolune cleared its cache. Backups carry on.");
  out.low_power = low_power;
  out.low_power_note = note_if(low_power, "Going slower to save power.");
  out.marked_waiting = v.marked;
  out.network = network_shown(v.networks, metered);
  out.paused_until = s.paused_until;
  out.pid = v.pid;
  out.protected_bytes = s.protected_bytes;
  out.protected_files = s.protected_files;
  out.queued = v.queued;
  if (v.quiet_hours) out.quiet_hours = quiet_hours_shown(*v.quiet_hours, now);
  out.run = run_shown(v.run);
  out.settings_note = v.settings.note;
  out.settings_waiting = v.settings.waiting;
  out.skipped_counting = v.skipped_counting;
  out.skipped_summary = v.skipped_summary;
  out.state = std::string(state_word(v.control_paused, v.job, s.state));
  out.storage_failed = s.last_error && s.storage_failed;
  // Between passes, the words of one that failed for storage say how it is;
  // a stall they followed is no news.
  const bool busy = s.state == kBackingUp || v.job;
  if (busy || !out.storage_failed) out.storage_wait = storage_wait_shown(v.storage_wait, now);
  out.unreadable = v.unreadable;
  out.update =
      json::deserialize_value<records::UpdateShown>(v.update).value_or(records::UpdateShown{});
  out.update.restart_waiting = v.restart_waiting;
  if (!s.upkeep_stuck) out.upkeep_error = s.upkeep_error;
  out.upload = {v.auto_throttle, v.giving_way, zero_as_none(v.upload_limit),
                upload_note(v, out.storage_wait.has_value())};
  out.version = v.version;
  out.waiting_for = waiting_for(v, out);
  if (v.watch) out.watch = watch_shown(*v.watch);
  out.words_unconfirmed = s.words_unconfirmed;
  out.problems = problems_shown(out, v.problems);
  return out;
}

json::Value build_status(const StatusView& v, uint64_t now) { return value_of(status_of(v, now)); }

}  // namespace ferrolune::daemon
