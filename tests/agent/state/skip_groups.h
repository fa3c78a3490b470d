// Skip groups for tests: one made from its counts, and a list written as
// "reason:folders/files/bytes " per group, in order, so that a whole
// merge or tally compares in one line.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/select/skips.h"

namespace ferrolune::daemon::testing {

inline excludes::SkipGroup group(std::string reason, uint64_t folders, uint64_t files,
                                 uint64_t bytes) {
  excludes::SkipGroup g;
  g.reason = std::move(reason);
  g.folders = folders;
  g.files = files;
  g.bytes = bytes;
  return g;
}

inline std::string shown(const std::vector<excludes::SkipGroup>& groups) {
  std::string out;
  for (const auto& g : groups) out += fmt::format("{}:{}/{}/{} ", g.reason, g.folders, g.files, g.bytes);
  return out;
}

}  // namespace ferrolune::daemon::testing
