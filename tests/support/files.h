// Files the tests make and look at: one of a given size, a file's
// permission bits, and how many entries a folder holds.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <string>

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

}  // namespace ferrolune::testing
