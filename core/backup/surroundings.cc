#include "core/backup/surroundings.h"

#include <atomic>

namespace ferrolune::surroundings {

void announce_status(platform::Notifier& notifier) { notifier.post(kStatusName); }

// Nothing on Linux keeps a program out of folders its user may read.
std::optional<bool> full_disk_access() { return true; }

namespace sys {
namespace {
std::atomic<const PathHandler*> on_path{nullptr};
}  // namespace

bool set_on_path(PathHandler handler) {
  auto* held = new PathHandler(std::move(handler));
  const PathHandler* none = nullptr;
  // Kept for the life of the process: updates may read it at any time.
  if (on_path.compare_exchange_strong(none, held, std::memory_order_acq_rel)) return true;
  delete held;
  return false;
}

void path_updated(const NetworkPath& path) {
  if (const PathHandler* handler = on_path.load(std::memory_order_acquire)) {
    (*handler)(path.satisfied, path.expensive, path.constrained);
  }
}

}  // namespace sys
}  // namespace ferrolune::surroundings
