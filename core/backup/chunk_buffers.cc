/*
 * Lends out read windows, reusing an idle one before allocating.
 */
#include "core/backup/chunk_buffers.h"

#include <utility>

#include "core/backup/chunker.h"

namespace ferrolune::backup {

std::span<uint8_t> ChunkBuffers::Held::span() const {
  return {window_.get(), chunker::kBuffer};
}

ChunkBuffers::Held ChunkBuffers::take() {
  Window window = idle_.take();
  if (!window) window = std::make_unique_for_overwrite<uint8_t[]>(chunker::kBuffer);
  // Built directly as the return value, since `Held` can't be copied or moved.
  return Held(*this, std::move(window));
}

}  // namespace ferrolune::backup
