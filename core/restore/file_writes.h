// Blobs written into files of several places, one writer for each file.
//
// The system lets only one write into a file go on at a time: threads that
// queue for it, in the kernel or in a lock of ours, either spin on CPUs
// that would be opening the next blobs or sleep and leave the file idle
// while each is woken. So a thread whose file is being written by another
// hands its blob over and goes back to opening blobs; the thread writing
// the file writes what was handed over before it lets the file go. Only
// when more than `most_queued` bytes wait does a thread sleep, until the
// writers have taken some.
//
// A buffer handed over is swapped for one whose blob was written, so the
// loader's buffers keep their pages. Every written buffer waits for that
// swap until the writes end: one freed instead would come back as a fresh
// buffer whose every page the system must map again. They are no more than
// were ever handed over at once, since a new one is made only when none
// waits.
//
// Thread-safety: any number of threads may write at once; `write` runs the
// given function for one file on one thread at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/thread_safety.h"

namespace ferrolune::restore {

class FileWrites {
 public:
  // Writes `content` at `offset` of file `file`.
  using Write = std::function<void(uint32_t file, uint64_t offset, ByteView content)>;

  explicit FileWrites(uint64_t most_queued) : most_queued_(most_queued) {}

  // Writes `content` through `write`, or hands it over to the thread that
  // writes the file already: a copy when the caller `keeps` it, else the
  // content itself, a spare buffer (or none) left in its place. Every blob
  // given is written once, by the time the last call for its file returns.
  void write(uint32_t file, uint64_t offset, Buffer& content, bool keeps, const Write& write)
      FL_EXCLUDES(mutex_);

 private:
  struct Waiting {
    uint64_t offset;
    Buffer content;
  };

  // Whether the caller is the file's writer now; false once the blob is
  // handed over.
  bool hand_over(uint32_t file, uint64_t offset, Buffer& content, bool keeps) FL_EXCLUDES(mutex_);
  // The blobs handed over for `file` since `written` was taken; none lets
  // the file go.
  std::vector<Waiting> next_of(uint32_t file, std::vector<Waiting>& written) FL_EXCLUDES(mutex_);
  Buffer take_spare() FL_REQUIRES(mutex_);
  // Keeps the written buffers for the next blobs handed over.
  void keep_spares(std::vector<Waiting>& written) FL_REQUIRES(mutex_);

  const uint64_t most_queued_;
  Mutex mutex_;
  std::condition_variable_any room_;
  // A file is here while a thread writes it, with what waits for it.
  std::unordered_map<uint32_t, std::vector<Waiting>> writing_ FL_GUARDED_BY(mutex_);
  uint64_t queued_ FL_GUARDED_BY(mutex_) = 0;
  // Written buffers, for the next blob handed over.
  std::vector<Buffer> spares_ FL_GUARDED_BY(mutex_);
};

}  // namespace ferrolune::restore
