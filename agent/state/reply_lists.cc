#include "agent/state/reply_lists.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/backup/watcher.h"
#include "core/select/excludes.h"
#include "core/select/reasons.h"

namespace ferrolune::daemon {

namespace {

json::Value sized_paths(const std::vector<excludes::SizedPath>& list) {
  json::Value out = json::Value::array();
  for (const auto& [path, bytes] : list) out.push_back(json::Value::array({path, bytes}));
  return out;
}

bool can_turn_off(std::string_view reason) {
  return !excludes::is_safety(reason) && reason != excludes::kYouExcluded;
}

json::Value group_counts(const excludes::SkipGroup& g) {
  return json::Value{
      {"reason", g.reason}, {"folders", g.folders}, {"files", g.files}, {"bytes", g.bytes}};
}

}  // namespace

json::Value collect_path_whys(const std::vector<PathWhy>& first,
                              const std::vector<PathWhy>& second, size_t limit) {
  json::Value out = json::Value::array();
  std::set<std::string_view> seen;
  auto add = [&](const PathWhy& record) {
    out.push_back(json::Value{{"path", record.first}, {"why", record.second}});
  };
  for (const PathWhy& record : first) {
    if (out.size() == limit) return out;
    seen.insert(record.first);
    add(record);
  }
  for (const PathWhy& record : second) {
    if (out.size() == limit) return out;
    if (!seen.contains(record.first)) add(record);
  }
  return out;
}

json::Value collect_skip_groups(const std::vector<excludes::SkipGroup>& groups,
                                const std::vector<std::string>& rules_off) {
  json::Value out = json::Value::array();
  for (const excludes::SkipGroup& g : groups) {
    if (g.reason == excludes::kTooLarge) continue;
    if (std::ranges::find(rules_off, g.reason) != rules_off.end()) continue;
    json::Value shown = group_counts(g);
    shown["models"] = sized_paths(g.models);
    shown["largest"] = sized_paths(g.largest);
    shown["can_turn_off"] = can_turn_off(g.reason);
    out.push_back(std::move(shown));
  }
  return out;
}

json::Value collect_drive_records(const DrivesGroup& drives, uint64_t now) {
  json::Value out = json::Value::array();
  for (const drives::Record& record : drives.state.records) {
    bool chosen = std::ranges::any_of(drives.choices, [&](const config::DriveChoice& c) {
      return c.id == record.id && c.back_up;
    });
    if (chosen) out.push_back(drives::describe(record, true, drives.history_span, now));
  }
  return out;
}

json::Value reasons_json(const std::vector<excludes::SkipGroup>& groups) {
  json::Value out = json::Value::array();
  for (const excludes::SkipGroup& g : groups) out.push_back(group_counts(g));
  return out;
}

json::Value path_whys_json(const std::vector<PathWhy>& records) {
  return collect_path_whys(records, {}, records.size());
}

json::Value path_sizes_json(const std::vector<PathSize>& records) {
  json::Value out = json::Value::array();
  for (const auto& [path, bytes] : records) out.push_back(json::Value{{"path", path}, {"bytes", bytes}});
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
