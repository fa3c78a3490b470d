#include "core/restore/file_writes.h"

#include <utility>

namespace ferrolune::restore {

bool FileWrites::hand_over(uint32_t file, uint64_t offset, Bytes& content, bool keeps) {
  MutexLock lock(mutex_);
  for (;;) {
    auto [at, first] = writing_.try_emplace(file);
    if (first) return true;
    // One blob may always wait, however large, so that a writer is never
    // the only thing that moves.
    if (queued_ == 0 || queued_ + content.size() <= most_queued_) {
      queued_ += content.size();
      at->second.push_back({offset, keeps ? content : std::exchange(content, take_spare())});
      return false;
    }
    room_.wait(lock);
  }
}

Bytes FileWrites::take_spare() {
  if (spares_.empty()) return {};
  Bytes spare = std::move(spares_.back());
  spares_.pop_back();
  spare_room_ -= spare.capacity();
  return spare;
}

std::vector<Bytes> FileWrites::keep_spares(std::vector<Waiting>& written) {
  std::vector<Bytes> freed;
  for (Waiting& w : written) {
    const uint64_t room = w.content.capacity();
    if (room > 0 && spare_room_ + room <= 2 * most_queued_) {
      spare_room_ += room;
      spares_.push_back(std::move(w.content));
    } else if (room > 0) {
      freed.push_back(std::move(w.content));
    }
  }
  written.clear();
  return freed;
}

std::vector<FileWrites::Waiting> FileWrites::next_of(uint32_t file,
                                                     std::vector<Waiting>& written) {
  std::vector<Bytes> freed;  // dropped after the lock is let go
  MutexLock lock(mutex_);
  freed = keep_spares(written);
  auto at = writing_.find(file);
  std::vector<Waiting> next = std::exchange(at->second, {});
  if (next.empty()) writing_.erase(at);
  for (const Waiting& w : next) queued_ -= w.content.size();
  room_.notify_all();  // room freed, or the file free for a sleeper to take
  return next;
}

void FileWrites::write(uint32_t file, uint64_t offset, Bytes& content, bool keeps,
                       const Write& write) {
  if (!hand_over(file, offset, content, keeps)) return;
  write(file, offset, content);
  std::vector<Waiting> batch;
  while (!(batch = next_of(file, batch)).empty()) {
    for (const Waiting& w : batch) write(file, w.offset, w.content);
  }
}

}  // namespace ferrolune::restore
