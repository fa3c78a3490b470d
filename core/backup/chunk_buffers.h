// The read windows a pass chunks files in, each chunker::kBuffer bytes.
//
// The pass owns them, so there are as many as files are read at once, not
// one for every pool thread that ever read a file, and they go with the
// pass instead of staying with the threads. A window's pages are not
// cleared when it is made: a read fills them as it needs them, and most
// files take a few pages of a window that could hold 8 MiB.
//
// Contract: `take` gives a window that stays the holder's until `Held` is
// dropped; at most `keep` idle windows are kept, others are freed.
//
// Thread-safety: any number of threads may take and give back at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "base/spares.h"

namespace ferrolune::backup {

class ChunkBuffers {
 public:
  using Window = std::unique_ptr<uint8_t[]>;

  // A window on loan; given back when dropped.
  class Held {
   public:
    Held(ChunkBuffers& owner, Window window) : owner_(owner), window_(std::move(window)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { owner_.give_back(std::move(window_)); }
    std::span<uint8_t> span() const;

   private:
    ChunkBuffers& owner_;
    Window window_;
  };

  explicit ChunkBuffers(size_t keep) : idle_(keep) {}

  Held take();

 private:
  void give_back(Window window) { idle_.give_back(std::move(window)); }

  Spares<Window> idle_;
};

}  // namespace ferrolune::backup
