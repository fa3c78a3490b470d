/*
 * Lists, measures, removes and swaps folder entries by path. Removal builds on the other helpers:
 * remove_whole fixes the device from the top entry, and remove_tree checks each entry against it
 * while descending through names_or_none.
 */
#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace ferrolune::platform {
namespace fs = std::filesystem;

Result<std::vector<std::string>> list_names(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return fail(Error::os(errno, "opendir", folder));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so a value
    // left from earlier must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry && errno != 0) return fail(Error::os(errno, "readdir", folder));
    if (!entry) return names;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

std::vector<std::string> names_or_none(const fs::path& folder) {
  return list_names(folder).value_or(std::vector<std::string>{});
}

uint64_t allocated_bytes(const fs::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return 0;
  // st_blocks counts 512-byte units whatever the file system's block size: 8 blocks are 4096
  // bytes.
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

std::optional<dev_t> device_of(const fs::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

void remove_tree(const fs::path& entry, dev_t device) {
  struct stat st {};
  // Tested before anything is removed, and with lstat, so a link to a folder counts as a
  // non-folder and is unlinked itself.
  if (::lstat(entry.c_str(), &st) != 0 || st.st_dev != device) return;
  if (!S_ISDIR(st.st_mode)) {
    (void)::unlink(entry.c_str());
    return;
  }
  // The names are collected and the listing closed before descending, so deep trees don't pile up
  // open folders. The rmdir afterwards fails if anything inside was kept, which leaves the folder
  // in place.
  for (const std::string& name : names_or_none(entry)) remove_tree(entry / name, device);
  (void)::rmdir(entry.c_str());
}

void remove_whole(const fs::path& entry) {
  if (auto device = device_of(entry)) remove_tree(entry, *device);
}

Result<void> exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return fail(Error::os(errno, "renameat2", b));
  }
  return {};
}

}  // namespace ferrolune::platform
