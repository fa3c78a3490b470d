// Spare pack buffers. A pack is built in one buffer tens of megabytes long;
// taking a fresh one per pack makes the system map new pages, and the first
// write to each page then costs more than sealing the bytes in it. Finished
// packs give their buffer back once uploaded, and the next builder takes it
// with its pages already in place.
//
// Contract: `take` gives a buffer to build in: one given back, its last
// pack still in it (a builder writes over it, so its bytes cost no clearing
// fill), or an empty one when none is idle; at most `keep` idle buffers are
// held, and buffers given back beyond that, or with no room, are freed.
//
// Thread-safety: any number of threads may take and give back at once (a
// builder thread takes, an uploader thread gives back).
#pragma once

#include <utility>

#include "base/bytes.h"
#include "base/spares.h"

namespace ferrolune::pack {

class PackBuffers {
 public:
  explicit PackBuffers(size_t keep) : spares_(keep) {}

  Bytes take() { return spares_.take(); }
  void give_back(Bytes&& buffer) {
    const bool has_room = buffer.capacity() > 0;
    spares_.give_back(std::move(buffer), has_room);
  }

 private:
  Spares<Bytes> spares_;
};

}  // namespace ferrolune::pack
