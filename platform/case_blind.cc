/*
 * Climbs from the given path to the first one that exists and asks the kernel about that folder.
 * The file system's type is tried first, then the folder's own casefold flag, since ext4 and f2fs
 * set it folder by folder.
 */
#include "platform/case_blind.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <array>
#include <system_error>

#include "platform/fd.h"

namespace ferrolune::platform {
namespace {

// statfs magic numbers of file systems that ignore case in every folder.
constexpr std::array<long, 6> kCaseBlindTypes{
    0x4d44,      // FAT
    0x2011BAB0,  // exFAT
    0x5346544e,  // NTFS
    0x7366746e,  // NTFS through the ntfs3 driver
    static_cast<long>(0xFF534D42),  // CIFS
    static_cast<long>(0xFE534D42),  // SMB2
};

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

bool asks_case_blind(const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return false;
  struct statfs fs {};
  if (::fstatfs(fd.get(), &fs) == 0) {
    for (long type : kCaseBlindTypes) {
      if (static_cast<long>(fs.f_type) == type) return true;
    }
  }
  int flags = 0;
  if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) return (flags & FS_CASEFOLD_FL) != 0;
  return false;
}

}  // namespace

bool case_blind(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  while (true) {
    struct stat st {};
    // Whatever exists first decides: a plain file ends the climb with false, and its parent is not
    // asked.
    if (::stat(at.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && asks_case_blind(at);
    // The climb ends at the root or at an empty path: "a/b" becomes "a", then "", which has no
    // relative part.
    if (!at.has_relative_path() || at.parent_path() == at) return false;
    at = at.parent_path();
  }
}

}  // namespace ferrolune::platform
