// Files the tests make and look at: one of a given size, a file's bytes and
// permission bits, how often a text (a log line) stands in another, and how
// many entries a folder holds.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace ferrolune::testing {

// `size` bytes of 'x', with the folders above made as needed.
inline void make_file(const std::filesystem::path& p, size_t size) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

// The permission bits of `p` itself, not of what a link points at.
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// How many entries `folder` holds (a process's threads under /proc/PID/task,
// its descriptors under /proc/PID/fd); 0 when it can't be read.
inline size_t entries_in(const std::filesystem::path& folder) {
  std::error_code ec;
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder, ec),
                                           std::filesystem::directory_iterator()));
}

// In one copy, not a character at a time: the unoptimised, instrumented
// build spent most of a restore test reading back its 16 MB files.
inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// How many times `part` stands in `text`.
inline size_t count_of(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace ferrolune::testing
