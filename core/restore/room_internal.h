// What a restore will take of the disk that holds its destination, counted
// over the whole plan before anything is written, so that a restore that
// can't fit is refused at once, saying how much it needs and how much is
// free, instead of filling the disk part way.
//
// A file counts what it will take once written: its size in the file
// system's units of space, less the whole blocks inside the runs of zeros
// that the writer leaves out as holes (a long run of zeros is saved as one
// chunk over and over, whose id is known). A file that looks in place by
// its size, mode and time counts nothing, as the restore leaves it alone;
// the space of a file it replaces counts as freed, as that file goes once
// its replacement is whole. Folders are not counted. So the count leans
// towards letting a restore start: one that still runs out of room fails
// only the files that don't fit, and removes what they had written.
//
// Internal to core/restore. One restore's survey uses it, on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/restore/restore.h"

namespace ferrolune::restore {

// The chunk a run of zeros longer than the longest chunk is cut into: every
// chunk of such a run but its last.
struct ZeroChunk {
  uint64_t len = 0;
  Id16 id{};
};
ZeroChunk zero_chunk(const keys::Keys& keys);

class Room {
 public:
  // `fresh`: nothing is at the destination yet. `block`: the unit of the
  // holes the writer leaves.
  Room(const std::filesystem::path& destination, bool fresh, uint64_t block);

  // Counts one planned file.
  void add(const keys::Keys& keys, const PlannedFile& file);
  // Succeeds when the disk has room for what was counted, or when its free
  // space can't be told; otherwise fails with what is needed and free.
  Result<void> check() const;

 private:
  uint64_t taken(const keys::Keys& keys, const PlannedFile& file);

  const std::filesystem::path destination_;
  const std::filesystem::path existing_;  // where the disk is asked
  const bool fresh_;
  const uint64_t block_;
  uint64_t unit_ = 1;
  uint64_t needed_ = 0;
  uint64_t freed_ = 0;
  std::optional<ZeroChunk> zero_;
};

}  // namespace ferrolune::restore
