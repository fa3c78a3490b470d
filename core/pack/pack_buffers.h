// Spare pack buffers. A pack is built in one buffer tens of megabytes long;
// taking a fresh one per pack makes the system map new pages, and the first
// write to each page then costs more than sealing the bytes in it. Finished
// packs give their buffer back once uploaded, and the next builder takes it
// with its pages already in place.
//
// Contract: `take` gives a buffer to build in: one given back, its last
// pack still in it (a builder writes over it, so its bytes cost no clearing
// fill), or an empty one when none is idle; at most `keep` idle buffers are
// held, and buffers given back beyond that are freed.
//
// Thread-safety: any number of threads may take and give back at once (a
// builder thread takes, an uploader thread gives back); one lock guards the
// idle list and is held only to move a buffer in or out.
#pragma once

#include <vector>

#include "base/bytes.h"
#include "base/thread_safety.h"

namespace ferrolune::pack {

class PackBuffers {
 public:
  explicit PackBuffers(size_t keep) : keep_(keep) {}

  Bytes take() FL_EXCLUDES(lock_);
  void give_back(Bytes&& buffer) FL_EXCLUDES(lock_);

 private:
  Mutex lock_;
  std::vector<Bytes> idle_ FL_GUARDED_BY(lock_);
  size_t keep_;
};

}  // namespace ferrolune::pack
