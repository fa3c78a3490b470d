// How far an upkeep job has got with the packs it works through: the
// packs a check reads, or those a prune rewrites or deletes, and their
// stored bytes. The job sets the totals once it knows what it will do
// (both stay 0 until then) and adds to what is done as it goes; whoever
// reports on the job (the agent's status, the front end's progress line)
// reads the counters meanwhile.
//
// Thread-safety: relaxed atomics, written by the job's thread and read from
// any; a reader may see one counter updated before another.
#pragma once

#include <atomic>
#include <cstdint>

namespace ferrolune::upkeep {

struct JobProgress {
  std::atomic<uint64_t> packs_done{0};
  std::atomic<uint64_t> packs_total{0};
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<uint64_t> bytes_total{0};

  // What is done counts from nothing again: a check stopped by a pause
  // starts over, and must not count its first packs twice.
  void set_totals(uint64_t packs, uint64_t bytes) {
    packs_done.store(0, std::memory_order_relaxed);
    bytes_done.store(0, std::memory_order_relaxed);
    packs_total.store(packs, std::memory_order_relaxed);
    bytes_total.store(bytes, std::memory_order_relaxed);
  }
  void done(uint64_t packs, uint64_t bytes) {
    packs_done.fetch_add(packs, std::memory_order_relaxed);
    bytes_done.fetch_add(bytes, std::memory_order_relaxed);
  }
};

}  // namespace ferrolune::upkeep
