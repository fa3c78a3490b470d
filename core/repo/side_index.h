// A side index: a second local index, with its own seen list, in a folder
// "side-{random name}" of the state folder, where a rebuilt index is put
// together before it takes the place of the repository's own.
//
// Dropping a side index closes its index and then removes its folder with
// everything in it, ignoring failures; a folder left by a crash is removed
// when the backup is next opened. Moving hands the folder over.
//
// Thread-safety: one owner at a time; the index inside takes its own locks.
#pragma once

#include <filesystem>
#include <memory>

#include "base/error.h"
#include "core/index/index.h"
#include "core/index/seen_segments.h"

namespace ferrolune::repo {

class SideIndex {
 public:
  // Makes the folder (mode 0700) in `state_folder`, opens an index in it and
  // loads its seen list.
  static Result<SideIndex> make(const std::filesystem::path& state_folder);
  SideIndex(SideIndex&& other) noexcept;
  SideIndex& operator=(SideIndex&&) = delete;
  ~SideIndex();

  const std::filesystem::path& folder() const { return folder_; }
  index::Index& index() const { return *index_; }
  index::SeenSegments& seen() { return seen_; }

 private:
  SideIndex(std::filesystem::path folder, std::shared_ptr<index::Index> index,
            index::SeenSegments seen);

  std::filesystem::path folder_;  // empty once moved from
  std::shared_ptr<index::Index> index_;
  index::SeenSegments seen_;
};

}  // namespace ferrolune::repo
