/*
 * Keeps one digest per path in a map, with each method holding the mutex throughout, so a read
 * sees a write whole or not at all.
 */
#include "tests/support/memory_anchor.h"

namespace ferrolune::testing {

std::optional<std::string> MemoryAnchor::read(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  auto it = digests_.find(path);
  if (it == digests_.end()) return std::nullopt;
  return it->second;
}

Result<void> MemoryAnchor::write(const std::filesystem::path& path,
                                 std::optional<std::string> digest) {
  std::lock_guard lock(mutex_);
  // Tested before the map is touched, so removals are refused as well and the old digest stays
  // readable.
  if (refusing_) return fail("there's no key on this computer to hold a note to");
  if (digest) {
    digests_[path] = std::move(*digest);
  } else {
    digests_.erase(path);
  }
  return {};
}

void MemoryAnchor::refuse_writes(bool on) {
  std::lock_guard lock(mutex_);
  refusing_ = on;
}

size_t MemoryAnchor::kept() const {
  std::lock_guard lock(mutex_);
  return digests_.size();
}

}  // namespace ferrolune::testing
