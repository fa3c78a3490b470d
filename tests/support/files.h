// Files the tests make and look at: one of a given size, and a file's
// permission bits.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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

}  // namespace ferrolune::testing
