// What the .gitignore tests share: writing a file with its folders, and the
// two spellings of one non-ASCII name.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace ferrolune::excludes::fixture {

// Café with a composed é, and with e followed by a combining acute accent.
inline const std::string kCafeComposed = "caf\xC3\xA9";
inline const std::string kCafeDecomposed = "cafe\xCC\x81";

inline void put(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace ferrolune::excludes::fixture
