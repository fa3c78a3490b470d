// Clones of busy files: an instant copy that shares the file's blocks, so a
// pass can read a file in the state it had at one moment while its owner
// goes on writing.
//
// `clone_open` makes a new file, mode 0600, named by 32 fresh lower-case hex
// digits in the state folder's "clones" folder (made at opening, never here),
// and clones the open file into it with FICLONE. Where the file system cannot
// share blocks (ext4, or a file on another file system than the state
// folder: EOPNOTSUPP, EXDEV, EINVAL) the clone fails with that OS error and
// the new file is removed again.
//
// A `Clone` owns its file: dropping it unlinks the file (a failure to unlink
// is ignored; the clones folder is emptied at the next opening). It is moved,
// never copied; one thread uses it at a time.
#pragma once

#include <filesystem>
#include <utility>

#include "base/error.h"

namespace ferrolune::consistent {

class Clone {
 public:
  explicit Clone(std::filesystem::path path) : path_(std::move(path)) {}
  ~Clone();
  Clone(Clone&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Clone& operator=(Clone&& other) noexcept;
  Clone(const Clone&) = delete;
  Clone& operator=(const Clone&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

Result<Clone> clone_open(int fd, const std::filesystem::path& state_folder);

}  // namespace ferrolune::consistent
