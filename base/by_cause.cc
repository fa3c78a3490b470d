/*
 * Folds a list of failures into a few lines of text, one entry per shared cause. The whole list is
 * grouped first, by index and in order of first appearance, and the groups are then written out.
 */
#include "base/by_cause.h"

#include <fmt/format.h>

#include <unordered_map>
#include <vector>

#include "base/visible.h"

namespace ferrolune {

namespace {

// The cause is a view into the caller's reason strings, so a group must not outlive them.
struct Group {
  std::string_view cause;
  std::vector<size_t> members;  // indices into the failures, in order
};

std::vector<Group> grouped(std::span<const std::pair<std::string, std::string>> failures) {
  std::vector<Group> groups;
  std::unordered_map<std::string_view, size_t> group_of;
  for (size_t i = 0; i < failures.size(); ++i) {
    std::string_view cause = cause_of(failures[i].second);
    // A failure that gives no reason shares no cause with another.
    if (cause.empty()) {
      // Left out of the map, so a later empty cause can't join this group.
      groups.push_back(Group{cause, {i}});
      continue;
    }
    // The size before the push is the index the new group will get, so the map entry has to come
    // first.
    auto [it, added] = group_of.try_emplace(cause, groups.size());
    if (added) groups.push_back(Group{cause, {}});
    groups[it->second].members.push_back(i);
  }
  return groups;
}

}  // namespace

std::string_view cause_of(std::string_view reason) {
  const size_t mark = reason.rfind(": ");
  return mark == std::string_view::npos ? reason : reason.substr(mark + 2);
}

std::string lines_by_cause(std::span<const std::pair<std::string, std::string>> failures,
                           std::string_view noun, size_t most_causes) {
  return lines_by_cause(
      failures, [noun](std::span<const size_t>) { return std::string(noun); }, most_causes);
}

std::string lines_by_cause(std::span<const std::pair<std::string, std::string>> failures,
                           const NounOf& noun_of, size_t most_causes) {
  const std::vector<Group> groups = grouped(failures);
  std::string out;
  size_t left_out = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::vector<size_t>& members = groups[g].members;
    // Goes on past the limit to count failures, not causes: with a limit of 1 and groups of 3 and
    // 2, the last line says "and 2 more".
    if (g >= most_causes) {
      left_out += members.size();
      continue;
    }
    const auto& [first, why] = failures[members.front()];
    // A lone failure shows its whole reason, context included, not just the root cause.
    if (members.size() == 1) {
      out += "\n  " + visible::escaped(first);
      if (!why.empty()) out += ": " + visible::escaped(why);
      continue;
    }
    out += fmt::format("\n  {} {}: {}, the first {}", members.size(), noun_of(members),
                       visible::escaped(groups[g].cause), visible::escaped(first));
    // Starts at 1 because the first member is already on the line above.
    for (size_t m = 1; m < members.size() && m <= kExamplesOfACause; ++m) {
      out += "\n    " + visible::escaped(failures[members[m]].first);
    }
  }
  if (left_out != 0) out += fmt::format("\n  and {} more", left_out);
  return out;
}

}  // namespace ferrolune
