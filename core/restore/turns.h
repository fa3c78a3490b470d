// Turns at writing one file, taken in the order they are asked for.
//
// The system lets only one write into a file go on at a time. Threads left
// to queue for it in the kernel spin on the CPUs that would be opening the
// next blobs; threads asleep on a plain lock are each woken only once the
// file is free, and the file stands idle for as long as every waking takes.
// So the thread whose turn comes next stays awake, handing its CPU to
// anything else that wants it meanwhile, and starts the moment the turn
// before it ends; the threads after it sleep until they are next, which
// leaves them a whole write's time to wake. A turn held long (a slow disk)
// puts the next thread to sleep too, after about `most_spins` looks.
//
// Each thread writes the blob it has just opened: its bytes are still in
// that CPU's cache, and a copy of a blob another CPU opened costs several
// times as much.
//
// Thread-safety: any number of threads may take turns at once; `give`
// belongs to the thread that took the turn. Fewer than 2^32 turns wait at
// once.
#pragma once

#include <atomic>
#include <cstdint>

namespace ferrolune::restore {

class Turns {
 public:
  static constexpr uint32_t kMostSpins = 100'000;

  explicit Turns(uint32_t most_spins = kMostSpins) : most_spins_(most_spins) {}

  void take();
  void give();

  // A turn held for the length of a scope.
  class Held {
   public:
    explicit Held(Turns& turns) : turns_(turns) { turns_.take(); }
    ~Held() { turns_.give(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    Turns& turns_;
  };

 private:
  const uint32_t most_spins_;
  std::atomic<uint32_t> asked_{0};    // turns handed out
  std::atomic<uint32_t> serving_{0};  // the turn that may write
};

}  // namespace ferrolune::restore
