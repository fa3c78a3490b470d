/*
 * Keeps returned buffers on a locked stack, so the one given back last is handed out first.
 */
#include "core/pack/pack_buffers.h"

#include <utility>

namespace ferrolune::pack {

Bytes PackBuffers::take() {
  MutexLock hold(lock_);
  if (idle_.empty()) return {};
  Bytes buffer = std::move(idle_.back());
  idle_.pop_back();
  return buffer;
}

void PackBuffers::give_back(Bytes&& buffer) {
  // Must stay declared before `hold`, as locals are destroyed in reverse order.
  Bytes freed;  // dropped after the lock is let go
  MutexLock hold(lock_);
  if (idle_.size() < keep_ && buffer.capacity() > 0) {
    idle_.push_back(std::move(buffer));
  } else {
    freed = std::move(buffer);
  }
}

}  // namespace ferrolune::pack
