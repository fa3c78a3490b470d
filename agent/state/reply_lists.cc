/*
 * Copies the agent's in-memory lists into the record types its replies use, so a reply doesn't
 * share storage with the lists it came from. collect_path_whys, collect_skip_groups and
 * collect_drive_records also choose what is shown, while the others turn each entry into one of
 * the output, in the same order.
 */
#include "agent/state/reply_lists.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/backup/watcher.h"
#include "core/json/json_record.h"
#include "core/select/excludes.h"
#include "core/select/reasons.h"

namespace ferrolune::daemon {

namespace {

bool can_turn_off(std::string_view reason) {
  return !excludes::is_safety(reason) && reason != excludes::kYouExcluded;
}

}  // namespace

std::vector<records::PathAndWhy> collect_path_whys(const std::vector<PathWhy>& first,
                                                   const std::vector<PathWhy>& second,
                                                   size_t limit) {
  std::vector<PathWhy> shown;
  // The views point into `first`, whose texts stay put during the call. Views into `shown` could
  // dangle when that vector grows and moves its strings.
  std::set<std::string_view> seen;
  for (const PathWhy& record : first) {
    // Tested before adding, so a limit of 0 gives an empty list. If `first` fills the list, the
    // loop over `second` ends at once, and it doesn't matter that `seen` is incomplete.
    if (shown.size() == limit) break;
    seen.insert(record.first);
    shown.push_back(record);
  }
  for (const PathWhy& record : second) {
    if (shown.size() == limit) break;
    // With a limit of 3, A and B in `first` and B, C and D in `second` give A, B, C.
    if (!seen.contains(record.first)) shown.push_back(record);
  }
  return path_whys(shown);
}

std::vector<records::SkippedGroup> collect_skip_groups(
    const std::vector<excludes::SkipGroup>& groups, const std::vector<std::string>& rules_off) {
  std::vector<records::SkippedGroup> out;
  for (const excludes::SkipGroup& g : groups) {
    if (g.reason == excludes::kTooLarge) continue;
    if (std::ranges::find(rules_off, g.reason) != rules_off.end()) continue;
    out.push_back(records::SkippedGroup{.bytes = g.bytes,
                                        .can_turn_off = can_turn_off(g.reason),
                                        .files = g.files,
                                        .folders = g.folders,
                                        .largest = g.largest,
                                        .models = g.models,
                                        .reason = g.reason});
  }
  return out;
}

std::vector<records::DriveShown> collect_drive_records(const DrivesGroup& drives, uint64_t now) {
  std::vector<records::DriveShown> out;
  for (const drives::Record& record : drives.state.records) {
    // Needs a choice with the same id and back_up set; a drive nobody made a choice for is left
    // out.
    bool chosen = std::ranges::any_of(drives.choices, [&](const config::DriveChoice& c) {
      return c.id == record.id && c.back_up;
    });
    if (chosen) out.push_back(drives::describe(record, true, drives.history_span, now));
  }
  return out;
}

std::vector<records::SkipReasonCount> reason_counts(
    const std::vector<excludes::SkipGroup>& groups) {
  std::vector<records::SkipReasonCount> out;
  out.reserve(groups.size());
  for (const excludes::SkipGroup& g : groups) {
    // Values go in by position, so their order must follow the fields of SkipReasonCount. No group
    // is dropped here, so these counts include the ones collect_skip_groups hides.
    out.push_back({g.bytes, g.files, g.folders, g.reason});
  }
  return out;
}

std::vector<records::PathAndWhy> path_whys(const std::vector<PathWhy>& records) {
  std::vector<records::PathAndWhy> out;
  out.reserve(records.size());
  for (const auto& [path, why] : records) out.push_back({path, why});
  return out;
}

std::vector<records::LargeWaitingFile> path_sizes(const std::vector<PathSize>& records) {
  std::vector<records::LargeWaitingFile> out;
  out.reserve(records.size());
  // The pair holds the path first, the record the size first.
  for (const auto& [path, bytes] : records) out.push_back({bytes, path});
  return out;
}

std::vector<std::filesystem::path> resolve_watch_roots(
    const std::vector<std::filesystem::path>& folders) {
  std::vector<std::filesystem::path> out;
  out.reserve(folders.size());
  for (const auto& folder : folders) out.push_back(watch::resolve(folder));
  return out;
}

}  // namespace ferrolune::daemon
