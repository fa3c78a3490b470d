// Looking at files the end-to-end tests made or the program wrote: a file's
// bytes, how often a text stands in one, and the biggest file of a backup's
// folder (a pack of the saved data); where a restore put a file is
// front_end.h's find_below. Test code; no state.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/e2e/front_end.h"

namespace ferrolune::testing {

// In one copy, not a character at a time: the unoptimised, instrumented
// build spent most of a restore test reading back its 16 MB files.
inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// How many times `part` stands in `text` (a log, say), overlaps counted.
inline size_t count_of(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

inline std::filesystem::path biggest_file(const std::filesystem::path& folder) {
  std::filesystem::path best;
  uintmax_t size = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.file_size() > size) {
      size = entry.file_size();
      best = entry.path();
    }
  }
  return best;
}

}  // namespace ferrolune::testing
