#include "core/backup/chunk_buffers.h"

#include <utility>

#include "core/backup/chunker.h"

namespace ferrolune::backup {

std::span<uint8_t> ChunkBuffers::Held::span() const {
  return {window_.get(), chunker::kBuffer};
}

ChunkBuffers::Held ChunkBuffers::take() {
  {
    MutexLock hold(lock_);
    if (!idle_.empty()) {
      Window window = std::move(idle_.back());
      idle_.pop_back();
      return Held(*this, std::move(window));
    }
  }
  return Held(*this, std::make_unique_for_overwrite<uint8_t[]>(chunker::kBuffer));
}

void ChunkBuffers::give_back(Window window) {
  Window freed;  // dropped after the lock is let go
  MutexLock hold(lock_);
  if (idle_.size() < keep_) {
    idle_.push_back(std::move(window));
  } else {
    freed = std::move(window);
  }
}

}  // namespace ferrolune::backup
