#include "agent/state/skip_tally.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "agent/shared/agent_notes.h"
#include "agent/state/reply_lists.h"
#include "agent/state/upkeep_failure.h"
#include "core/json/json_record.h"
#include "core/repo/notes.h"

namespace ferrolune::daemon {
namespace fs = std::filesystem;

namespace {

// Whether anything was folded in.
bool fold_in(std::vector<excludes::SkipGroup>& groups, const std::vector<excludes::SkipGroup>& found,
             Counted counted) {
  std::set<std::string, std::less<>> known;
  if (counted == Counted::Once) {
    for (const excludes::SkipGroup& g : groups) known.insert(g.counted.begin(), g.counted.end());
  }
  bool folded = false;
  for (const excludes::SkipGroup& group : found) {
    if (counted == Counted::Once && !group.counted.empty() &&
        std::ranges::all_of(group.counted, [&](const std::string& p) { return known.contains(p); })) {
      continue;
    }
    known.insert(group.counted.begin(), group.counted.end());
    auto same = std::ranges::find(groups, group.reason, &excludes::SkipGroup::reason);
    if (same == groups.end()) {
      groups.push_back(group);
    } else {
      same->add(group);
    }
    folded = true;
  }
  std::ranges::stable_sort(groups, std::greater<>{}, &excludes::SkipGroup::bytes);
  return folded;
}

}  // namespace

bool full_tally_due(uint64_t last_tally, uint64_t now) {
  return last_tally == 0 || last_tally > now || now - last_tally >= kFullTallyEvery;
}

records::SkippedSummary skipped_summary(const std::vector<excludes::SkipGroup>& groups,
                                        uint64_t as_of) {
  uint64_t folders = 0, files = 0, bytes = 0;
  for (const excludes::SkipGroup& g : groups) {
    folders += g.folders;
    files += g.files;
    bytes += g.bytes;
  }
  return records::SkippedSummary{as_of, bytes, files, folders, reason_counts(groups)};
}

std::optional<records::SkippedSummary> load_skipped_summary(const keys::Keys& keys,
                                                            const fs::path& state_folder) {
  const std::string text = repo::read_note(state_folder, note::kSkipped, keys);
  if (text.empty()) return std::nullopt;
  auto groups = json::deserialize_json<std::vector<excludes::SkipGroup>>(text);
  if (!groups) return std::nullopt;
  const std::optional<uint64_t> modified = repo::note_written_at(state_folder, note::kSkipped);
  if (!modified) return std::nullopt;
  const uint64_t tallied = read_time_note(state_folder, note::kLastTally);
  return skipped_summary(*groups, tallied != 0 ? tallied : *modified);
}

void merge_skip_groups(AgentState& state, const std::vector<excludes::SkipGroup>& found,
                       Counted counted) {
  const keys::Keys& keys = state.repo->keys();
  const fs::path& folder = state.state_folder();
  const bool changed = state.skipped_summary.update([&](std::optional<records::SkippedSummary>& summary) {
    std::vector<excludes::SkipGroup> groups = read_skip_groups(keys, folder);
    if (!fold_in(groups, found, counted) && counted == Counted::Once) return false;
    write_skip_groups(keys, folder, groups);
    const uint64_t as_of = summary && summary->as_of ? *summary->as_of : state.now();
    summary = skipped_summary(groups, as_of);
    return true;
  });
  if (changed) state.announce();
}

void replace_skip_groups(AgentState& state, const std::vector<excludes::SkipGroup>& groups,
                         uint64_t now) {
  const fs::path& folder = state.state_folder();
  state.skipped_summary.update([&](std::optional<records::SkippedSummary>& summary) {
    write_skip_groups(state.repo->keys(), folder, groups);
    write_time_note(folder, note::kLastTally, now);
    summary = skipped_summary(groups, now);
  });
}

void discard_skip_tally(AgentState& state) {
  const fs::path& folder = state.state_folder();
  state.skipped_summary.update([&](std::optional<records::SkippedSummary>& summary) {
    remove_note(folder, note::kSkipped);
    remove_note(folder, note::kLastTally);
    summary = std::nullopt;
  });
}

void log_kept_out(AgentState& state, const std::vector<activity::Left>& items) {
  if (items.empty()) return;
  const logs::Redactor& redact = state.logs->redactor();
  for (const activity::Left& item : items) {
    state.logs->say(kKeptOutKind, fmt::format("{}: {}", redact.path(item.path), item.why));
  }
  record_activity(state, activity::kept_out_of(items, state.clock));
}

void update_nested_repositories(AgentState& state, std::vector<std::string> found) {
  std::ranges::sort(found);
  bool added = false;
  const bool changed = state.nested.update([&](std::vector<std::string>& held) {
    if (held == found) return false;
    added = std::ranges::any_of(
        found, [&](const std::string& path) { return std::ranges::find(held, path) == held.end(); });
    write_nested_repositories(state.repo->keys(), state.state_folder(), found);
    held = found;
    return true;
  });
  if (changed && added) poke_worker(state, true);
}

}  // namespace ferrolune::daemon
