// Laying out small folder trees for the file-selection tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace ferrolune::testing {

// Writes `content` to `path`, making the folders above it.
inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace ferrolune::testing
