/*
 * Lets one thread at a time write a file and queues what others bring for it. A call to write
 * either leaves its blob with the present writer, or claims the file, writes its own blob and then
 * drains batches until next_of returns an empty one. The given function runs outside the lock.
 */
#include "core/restore/file_writes.h"

#include <utility>

namespace ferrolune::restore {

bool FileWrites::hand_over(uint32_t file, uint64_t offset, Buffer& content, bool keeps) {
  MutexLock lock(mutex_);
  for (;;) {
    auto [at, first] = writing_.try_emplace(file);
    if (first) return true;
    // One blob may always wait, however large, so that a writer is never
    // the only thing that moves.
    if (queued_ == 0 || queued_ + content.size() <= most_queued_) {
      // Counted before the exchange below, after which `content` is the spare and has another
      // size.
      queued_ += content.size();
      if (keeps) {
        Buffer copy = take_spare();
        copy.assign(content);
        at->second.push_back({offset, std::move(copy)});
      } else {
        at->second.push_back({offset, std::exchange(content, take_spare())});
      }
      return false;
    }
    // On waking the claim is tried afresh, since the writer may have erased the entry `at` pointed
    // to.
    room_.wait(lock);
  }
}

Buffer FileWrites::take_spare() {
  if (spares_.empty()) return {};
  Buffer spare = std::move(spares_.back());
  spares_.pop_back();
  return spare;
}

void FileWrites::keep_spares(std::vector<Waiting>& written) {
  for (Waiting& w : written) {
    if (w.content.capacity() > 0) spares_.push_back(std::move(w.content));
  }
  written.clear();
}

std::vector<FileWrites::Waiting> FileWrites::next_of(uint32_t file,
                                                     std::vector<Waiting>& written) {
  MutexLock lock(mutex_);
  keep_spares(written);
  auto at = writing_.find(file);
  std::vector<Waiting> next = std::exchange(at->second, {});
  // Checked and erased under one lock, so no blob can slip into an entry about to go.
  if (next.empty()) writing_.erase(at);
  for (const Waiting& w : next) queued_ -= w.content.size();
  room_.notify_all();  // room freed, or the file free for a sleeper to take
  return next;
}

void FileWrites::write(uint32_t file, uint64_t offset, Buffer& content, bool keeps,
                       const Write& write) {
  if (!hand_over(file, offset, content, keeps)) return;
  write(file, offset, content);
  std::vector<Waiting> batch;
  while (!(batch = next_of(file, batch)).empty()) {
    for (const Waiting& w : batch) write(file, w.offset, w.content);
  }
}

}  // namespace ferrolune::restore
