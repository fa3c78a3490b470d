/*
 * Keeps the reason for the next prune beside its time, and later turns that reason into a line of
 * the activity record. note_next_prune stores both notes, and read_prune_why reads them back and
 * leaves the choice to prune_why, which believes a mark only when the value inside it equals
 * last-prune. Marks are written and read through the one table kMarked, so a reason missing there
 * is told by the value of last-prune alone.
 */
#include "agent/state/prune_reason.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <utility>

#include "agent/shared/agent_notes.h"
#include "agent/state/upkeep_failure.h"
#include "base/plural.h"
#include "core/state/activity.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

// The words prune-why keeps, one per reason a set-back last-prune has.
constexpr std::array<std::pair<PruneWhy, std::string_view>, 4> kMarked{{
    {PruneWhy::LeftOut, "left-out"},
    {PruneWhy::Clock, "clock"},
    {PruneWhy::Retry, "retry"},
    {PruneWhy::Cold, "cold"},
}};

// The reason a mark gives for `last_prune`; none when it is for another
// value or doesn't read.
std::optional<PruneWhy> marked(uint64_t last_prune, std::string_view mark) {
  // "retry 1700" splits into the word "retry" and the value "1700"; a text with no blank, the
  // empty one included, gives no reason.
  const size_t blank = mark.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view word = mark.substr(0, blank);
  const std::string_view value = mark.substr(blank + 1);
  uint64_t written = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), written);
  // from_chars stops at the first character that is no digit, so the check of `end` refuses "0x"
  // instead of reading it as 0. A number too large for 64 bits sets `error`.
  if (error != std::errc() || end != value.data() + value.size() || written != last_prune) {
    return std::nullopt;
  }
  for (const auto& [why, name] : kMarked) {
    if (name == word) return why;
  }
  return std::nullopt;
}

std::string_view words_of(PruneWhy why) {
  switch (why) {
    case PruneWhy::First: return "for the first time since this computer was set up";
    case PruneWhy::Weekly: return "a week after the last prune";
    case PruneWhy::Early: return "early, as a change asked for";
    case PruneWhy::LeftOut: return "right after what's left out changed";
    case PruneWhy::Clock: return "once this computer's date and time were accepted";
    case PruneWhy::Retry: return "again, after a prune that failed";
    case PruneWhy::Cold: return "a day after the last prune, to move more to cold storage";
    case PruneWhy::Asked: return "as asked";
  }
  return "";
}

}  // namespace

PruneWhy prune_why(std::optional<uint64_t> last_prune, std::string_view why_mark) {
  if (!last_prune) return PruneWhy::First;
  // The mark is asked first, as it can say more than the value: "left-out 0" beside a last-prune
  // of 0 gives LeftOut, but beside 1700 it is stale and the answer is Weekly.
  if (std::optional<PruneWhy> why = marked(*last_prune, why_mark)) return *why;
  // 0 is a prune brought forward, by an older version that kept no reason.
  return *last_prune == 0 ? PruneWhy::Early : PruneWhy::Weekly;
}

std::string why_mark(PruneWhy why, uint64_t last_prune) {
  for (const auto& [marked_why, name] : kMarked) {
    if (marked_why == why) return fmt::format("{} {}", name, last_prune);
  }
  // The empty text tells note_next_prune to remove the note.
  return {};
}

std::string pruned_text(PruneWhy why, uint64_t removed) {
  return fmt::format("Pruned {}: let go of {} the retention rules no longer keep.", words_of(why),
                     plural::count(removed, "snapshot", "snapshots"));
}

void note_next_prune(const fs::path& state_folder, uint64_t last_prune, PruneWhy why) {
  const std::string mark = why_mark(why, last_prune);
  if (mark.empty()) {
    remove_note(state_folder, note::kPruneWhy);
  } else {
    write_private_note(state_folder, note::kPruneWhy, mark);
  }
  // Between the two writes, a new mark doesn't match the old last-prune unless the values are
  // equal, so a reader then passes over it.
  write_time_note(state_folder, note::kLastPrune, last_prune);
}

PruneWhy read_prune_why(const fs::path& state_folder) {
  std::optional<uint64_t> last_prune;
  // An empty text counts as no last-prune. It is kept apart from a value of 0, since prune_why
  // answers First without a value but never for 0.
  if (!read_private_note(state_folder, note::kLastPrune).empty()) {
    last_prune = read_time_note(state_folder, note::kLastPrune);
  }
  return prune_why(last_prune, read_private_note(state_folder, note::kPruneWhy));
}

void record_prune(AgentState& state, PruneWhy why, const retention::PruneReport& report) {
  if (report.snapshots_removed == 0) return;
  record_activity(state, activity::upkeep(pruned_text(why, report.snapshots_removed), state.clock));
}

}  // namespace ferrolune::daemon
