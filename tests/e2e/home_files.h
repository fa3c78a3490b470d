// Looking at files the end-to-end tests made or the program wrote: a file's
// bytes, where a restore put a file, and the biggest file of a backup's
// folder (a pack of the saved data). Test code; no state.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace ferrolune::testing {

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first file called `name` below `folder`, wherever the restore put it.
inline std::optional<std::filesystem::path> find_below(const std::filesystem::path& folder,
                                                       const std::string& name) {
  if (!std::filesystem::exists(folder)) return std::nullopt;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == name) return entry.path();
  }
  return std::nullopt;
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
