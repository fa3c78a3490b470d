#include "core/repo/unreadable.h"

#include "base/hex.h"

namespace ferrolune::repo {

std::string rotten_note_text(const std::set<Id16>& rotten) {
  std::string text;
  text.reserve(rotten.size() * 33);
  for (const Id16& id : rotten) {
    text += hex::encode(id);
    text += '\n';
  }
  return text;
}

Result<void> RefreshRule::run(const std::function<size_t()>& rotten_size,
                              const std::function<Result<void>()>& work) {
  MutexLock lock(mutex_);
  size_t rotten = rotten_size();
  std::chrono::nanoseconds now = clock_->monotonic();
  bool due = !last_ || now - last_->at >= kRefreshEvery || rotten > last_->rotten;
  if (!due) return {};
  FL_CHECK(work());
  last_ = Last{clock_->monotonic(), rotten};
  return {};
}

}  // namespace ferrolune::repo
