// Listing one folder with the status of every entry, for the walk.
//
// `sys` reads the folder's entries in large batches (getdents64 into a
// buffer each thread keeps) and asks statx for each entry without following
// a final link, requesting only the fields the walk uses; where statx is
// refused (an old kernel or a sandbox filter) fstatat answers instead. When
// the batch reading fails part way, what it gathered is thrown away and the
// folder is listed again through the ordinary directory stream.
//
// "." and ".." are never listed. Names are the bytes the file system gives,
// unchecked. Times are nanoseconds since 1970 (seconds × 10^9 + ns, in
// wrapping 64-bit arithmetic); `device` is st_dev; Linux keeps no BSD file
// flags, so `flags` is 0. An entry whose status cannot be read carries its
// own error; the others are unaffected. A folder that cannot be opened (or a
// path holding a NUL byte) fails as a whole.
//
// Thread-safety: no shared state but each thread's own buffer; folders may
// be listed from any number of threads at once.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace ferrolune::listing {

struct Stat {
  uint64_t size = 0;
  uint64_t file_id = 0;
  uint64_t device = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  uint32_t mode = 0;   // type bits and permission bits, as st_mode
  uint32_t flags = 0;  // always 0 here
  bool operator==(const Stat&) const = default;
};

// Whether a file's content stands as `before` found it: the same size and
// both times (a change to either time means the content may have moved).
inline bool same_state(const Stat& now, const Stat& before) {
  return now.size == before.size && now.mtime_ns == before.mtime_ns &&
         now.ctime_ns == before.ctime_ns;
}

struct Named {
  std::string name;
  Result<Stat> status;
};

// One entry, or an error of the listing itself that the directory stream
// reported part way (the listing went on after it).
using Entry = Result<Named>;

// How one entry's status is read; `stat_at` unless a test stands in.
using StatFn = Result<Stat> (*)(int dir, const char* name);

Result<std::vector<Entry>> sys(const std::filesystem::path& folder);
Result<std::vector<Entry>> sys(const std::filesystem::path& folder, StatFn stat);
// The entries in the order the system gives them, through the directory
// stream alone.
Result<std::vector<Entry>> through_stream(const std::filesystem::path& folder,
                                          StatFn stat);
// The status of `name` in the open folder `dir`, without following a link.
Result<Stat> stat_at(int dir, const char* name);
Stat from_stat(const struct stat& st);

}  // namespace ferrolune::listing
