/*
 * Keeps the counts of a version on trial and decides when to go back. note_start opens or
 * continues the trial at each start, or takes the version as good at once. After that
 * clear_starts, failed_pass and good_pass change it. The reasons that note_start and failed_pass
 * return are for the caller to act on, and go_back_now carries a going back out. Each changed
 * count is also saved to the note, from which the next start continues.
 */
#include "update/trial.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/json_record.h"
#include "core/state/activity.h"
#include "platform/clock.h"
#include "update/going_back.h"

namespace ferrolune::update {
namespace {

// A notice of a going back is shown for a week.
constexpr uint64_t kNoticeShown = 604'800;

// A missing, blank or unreadable note all give none, and note_start then begins a new trial.
std::optional<Trial> trial_note(const Update& update) {
  auto text = update.read_note(kTrialNote);
  if (!text) return std::nullopt;
  auto trial = json::deserialize_json<Trial>(*text);
  if (!trial) return std::nullopt;
  return *trial;
}

void load_went_back(Update& update, uint64_t now) {
  auto text = update.read_note(kWentBackNote);
  if (!text) return;
  auto record = json::deserialize_json<WentBack>(*text);
  // A going back at time 1,000,000 is shown up to 1,604,799 and no longer at 1,604,800.
  if (record && now < record->time + kNoticeShown) update.set_went_back(*record);
}

bool copy_is_kept(const Update& update) {
  std::error_code ec;
  return std::filesystem::is_directory(update.folder() / kPreviousVersion, ec);
}

}  // namespace

std::string too_many_starts() {
  return fmt::format("it stopped unexpectedly {} times in a row", kMostStarts);
}
std::string too_many_failed_passes() {
  return fmt::format("its backups failed {} times in a row", kMostFailedPasses);
}

StartOutcome note_start(Update& update, uint64_t now) {
  load_went_back(update, now);
  if (!update.app()) return {};
  const std::string& version = update.app()->version;
  auto good = update.read_note(kGoodNote);
  // Without a good version on record, with this one already good, or with no kept copy, a trial
  // would have nothing to fall back on or nothing to prove.
  if (!good || *good == version || !copy_is_kept(update)) {
    // Nothing to go back to: this version is taken at once.
    good_pass(update);
    return {};
  }
  // This start is counted before its outcome is known. A note about another version is ignored, so
  // its counts don't burden this one; failed passes carry over between starts of the same version.
  Trial trial{version, 1, 0};
  if (auto noted = trial_note(update); noted && noted->version == version) {
    trial = Trial{version, noted->starts + 1, noted->failed_passes};
  }
  // Saved before the agent does its work, so that a crash later in this start is already counted
  // at the next.
  update.save_trial(trial);
  update.set_trial(trial);
  // Starts 1 to 3 are on trial. The fourth goes back, because by then three have ended without a
  // clean stop.
  if (trial.starts <= kMostStarts) return {StartOutcome::Kind::OnTrial, ""};
  return {StartOutcome::Kind::GoBack, too_many_starts()};
}

void clear_starts(Update& update) {
  update.update_trial([&](std::optional<Trial>& trial) {
    if (!trial) return;
    // Only the starts are cleared; failed passes still count after a clean stop. Saving inside the
    // callback keeps the note in step with the trial in memory.
    trial->starts = 0;
    update.save_trial(*trial);
  });
}

std::optional<std::string> failed_pass(Update& update) {
  std::optional<std::string> reason;
  update.update_trial([&](std::optional<Trial>& trial) {
    if (!trial) return;
    ++trial->failed_passes;
    update.save_trial(*trial);
    // A pass is counted after it failed, so the third failure already gives the reason, unlike the
    // starts, where it takes a fourth. Later failures give it again, so a going back that failed
    // can be tried once more.
    if (trial->failed_passes >= kMostFailedPasses) reason = too_many_failed_passes();
  });
  return reason;
}

void good_pass(Update& update) {
  update.set_trial(std::nullopt);
  (void)update.remove_note(kTrialNote);
  if (!update.app()) return;
  const std::string& version = update.app()->version;
  // A version already good is copied again only if its copy has gone; otherwise every good pass
  // would copy the bundle.
  if (update.read_note(kGoodNote) == version && copy_is_kept(update)) return;
  keep_copy(update);
  (void)update.write_note(kGoodNote, version);
}

// Compares part by part from the left. "1.10" against "1.9" passes the equal "1", then finds "10"
// longer than "9" and answers false. Equal versions run out together and give false as well.
bool older_version(std::string_view a, std::string_view b) {
  auto digits = [](std::string_view part) {
    return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
  };
  while (!a.empty() || !b.empty()) {
    if (a.empty() || b.empty()) return a.empty();
    const std::string_view pa = a.substr(0, a.find('.'));
    const std::string_view pb = b.substr(0, b.find('.'));
    if (pa != pb) {
      if (!digits(pa) || !digits(pb)) return pa < pb;
      // Leading zeros aside, a longer number is the larger.
      const std::string_view na = pa.substr(std::min(pa.find_first_not_of('0'), pa.size()));
      const std::string_view nb = pb.substr(std::min(pb.find_first_not_of('0'), pb.size()));
      // Comparing lengths and then text avoids converting to an integer, so a part of any length
      // works. A part of zeros is stripped to nothing: "0" equals "00", and both are below "1".
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
    }
    // The extra 1 skips the dot; the last part has none, so min keeps the step within the text.
    a.remove_prefix(std::min(a.size(), pa.size() + 1));
    b.remove_prefix(std::min(b.size(), pb.size() + 1));
  }
  return false;
}

std::string trial_passed_text(std::string_view version,
                              const std::optional<std::string>& good_before) {
  // good_before has to be read before good_pass runs, since that writes this version over the good
  // note.
  if (good_before && older_version(version, *good_before)) {
    return fmt::format("Went to the older version {} from {}.", version, *good_before);
  }
  return fmt::format("Updated to version {}.", version);
}

void go_back_now(Update& update, std::string_view reason, bool for_good, uint64_t now,
                 logs::Logs& logs, const EndProcess& end) {
  auto went = for_good ? go_back_refusing(update, reason, now)
                       : go_back_refusing_for_a_while(update, reason, now);
  // On failure the process isn't ended, so the agent carries on with the version it is running.
  if (!went) {
    logs.say("update", "couldn't go back: " + went.error().full());
    return;
  }
  const std::string text = fmt::format("Went back to version {} from {}, because {}.", went->to,
                                       went->from, went->why);
  logs.say("update", text);
  (void)activity::add(update.folder().parent_path(), update.keys(), activity::update(text));
  // Comes last: the log line and the activity entry must be written before the process ends.
  end(1);
}

void trial_watchdog(std::chrono::seconds wait, const std::atomic<bool>& started, Update& update,
                    logs::Logs& logs, const EndProcess& end,
                    const std::function<void(std::chrono::seconds)>& sleep) {
  sleep(wait);
  // Looked at once, after the wait; an agent that started by then is left alone. The clock is read
  // only now, so the time passed on is that of the going back and not of the start.
  if (!started) {
    go_back_now(update, kCouldntStart, true, platform::system_clock().unix_seconds(), logs, end);
  }
}

}  // namespace ferrolune::update
