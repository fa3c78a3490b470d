/*
 * Adds up the space a restore needs and compares it with what the disk has. Room::add puts the
 * rounded size of each file not already in place into needed_, and the blocks of a file it
 * replaces into freed_; Room::check sets the difference against the free space at that moment. So
 * the whole plan must be added before check is called. The zero chunk is worked out once and kept,
 * so one Room needs the same keys throughout.
 */
#include "core/restore/room_internal.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/sizes.h"
#include "core/backup/chunker.h"
#include "core/repo/tree.h"
#include "core/restore/write_files_internal.h"
#include "platform/volumes.h"

namespace ferrolune::restore {
namespace fs = std::filesystem;
namespace {

uint64_t round_up(uint64_t bytes, uint64_t unit) {
  const uint64_t rest = bytes % unit;
  return rest == 0 ? bytes : bytes + (unit - rest);
}

// The bytes of the whole blocks within `len` bytes at `offset`.
uint64_t whole_blocks(uint64_t offset, uint64_t len, uint64_t block) {
  // The start is rounded up and the end down: 10000 bytes at offset 1000 in blocks of 4096 give
  // 4096 to 8192, one block. A range that covers no whole block gives 0.
  const uint64_t first = round_up(offset, block);
  const uint64_t end = (offset + len) / block * block;
  return end > first ? end - first : 0;
}

}  // namespace

ZeroChunk zero_chunk(const keys::Keys& keys) {
  const Bytes zeros(backup::chunker::kMax, 0);
  const uint64_t len = backup::chunker::cut(zeros.data(), zeros.size(), *keys.gear_table());
  return {len, tree::tree_id(keys, ByteView(zeros.data(), len))};
}

Room::Room(const fs::path& destination, bool fresh, uint64_t block)
    : destination_(destination),
      existing_(nearest_existing(destination)),
      fresh_(fresh),
      block_(std::max<uint64_t>(block, 1)) {
  // A unit of 0 would make round_up divide by zero; with the default of 1, sizes count exactly.
  if (std::optional<volumes::Space> space = volumes::free_space(existing_); space && space->unit > 0) {
    unit_ = space->unit;
  }
}

void Room::add(const keys::Keys& keys, const PlannedFile& file) {
  struct stat st {};
  if (!fresh_ && ::lstat(file.path.c_str(), &st) == 0) {
    if (looks_in_place(file, st)) return;
    // A file with other names keeps its space when this name is replaced.
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) freed_ += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  needed_ += taken(keys, file);
}

uint64_t Room::taken(const keys::Keys& keys, const PlannedFile& file) {
  uint64_t taken = round_up(file.size, unit_);
  // Only a file longer than the shortest chunk can hold a run of zeros cut
  // into whole chunks.
  if (file.size <= backup::chunker::kMin) return taken;
  if (!zero_) zero_ = zero_chunk(keys);
  uint64_t offset = 0;
  for (const tree::ChunkRef& c : file.chunks) {
    if (c.len == zero_->len && c.id == zero_->id) {
      // The min keeps the unsigned total from wrapping below zero.
      taken -= std::min(taken, whole_blocks(offset, c.len, block_));
    }
    offset += c.len;
  }
  return taken;
}

Result<void> Room::check() const {
  const uint64_t needed = needed_ > freed_ ? needed_ - freed_ : 0;
  if (needed == 0 || existing_.empty()) return {};
  std::optional<volumes::Space> space = volumes::free_space(existing_);
  if (!space || needed <= space->free) return {};
  return fail(
      "there isn't room for this restore: it needs {}, and the disk that holds {} has {} free. "
      "Free up some space there, or restore somewhere else",
      sizes::format_size(needed), destination_.string(), sizes::format_size(space->free));
}

}  // namespace ferrolune::restore
