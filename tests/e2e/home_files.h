// Looking at files the end-to-end tests made or the program wrote: the
// biggest file of a backup's folder (a pack of the saved data); a file's
// bytes are support/files.h's read, where a restore put a file is
// front_end.h's find_below. Test code; no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/e2e/front_end.h"
#include "tests/support/files.h"

namespace ferrolune::testing {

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
