#include "core/restore/turns.h"

#include <thread>

namespace ferrolune::restore {

void Turns::take() {
  const uint32_t mine = asked_.fetch_add(1, std::memory_order_relaxed);
  uint32_t spins = 0;
  for (;;) {
    const uint32_t now = serving_.load(std::memory_order_acquire);
    if (now == mine) return;
    // Unsigned: the counts wrap, the distance between them does not.
    const bool next = mine - now == 1;
    if (next && spins < most_spins_) {
      ++spins;
      std::this_thread::yield();
    } else {
      serving_.wait(now, std::memory_order_acquire);
    }
  }
}

void Turns::give() {
  serving_.fetch_add(1, std::memory_order_release);
  serving_.notify_all();  // the sleeper now next starts to look
}

}  // namespace ferrolune::restore
