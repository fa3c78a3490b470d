// Giving way to other network traffic.
//
// A Yielder watches the byte counters of the network interfaces, compares the
// traffic they show with the bytes this job sent, and decides whether other
// traffic is present. While it is, the yielder names a rate at which uploads
// may go on, raising it when the others go quiet and probing now and then for
// more. It also says how many of the job's bytes have not yet shown up on the
// interfaces, so that uploads can be held back instead of filling queues.
//
// Counters come from a Meter; Interfaces reads the operating system's list.
// A Yielder is not thread-safe: its owner (the run control) calls it under
// its own lock. Meters are called from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrolune::yielding {

// One interface's counters; both wrap at 2^32.
struct Reading {
  std::string name;  // valid UTF-8
  uint32_t sent = 0;
  uint32_t received = 0;
};

class Meter {
 public:
  virtual ~Meter() = default;
  // Never fails: a meter that cannot read gives an empty list.
  virtual std::vector<Reading> read() = 0;
};

// The interfaces that are up, loopback left out.
class Interfaces final : public Meter {
 public:
  std::vector<Reading> read() override;
};

// The answer of a look: whether to keep to `rate` (bytes per second).
struct Look {
  bool yield = false;
  double rate = 0;
  bool operator==(const Look&) const = default;
};

class Yielder {
 public:
  // What the yielder has learnt so far; readable for status and tests.
  struct State {
    bool yielding = false;   // other traffic is present; uploads keep to rate
    double rate = 0;         // bytes per second while yielding
    bool probing = false;    // a probe for more rate is under way
    double probe_level = 0;  // the others' rate when the probe began
    double unseen = 0;       // own bytes the interfaces have not shown yet
    double smoothed = 0;     // smoothed total traffic, bytes per second
    double peak = 0;         // decaying peak of smoothed
    double quiet = 0;        // seconds without other traffic
    double warm_up = 0;      // seconds of valid looks since the last reset
    double probe_timer = 0;  // seconds spent yielding without a probe
    bool blind = false;      // the interfaces do not show the job's uploads
  };

  // Over the operating system's interfaces.
  Yielder();
  explicit Yielder(std::unique_ptr<Meter> meter);
  Yielder(Yielder&&) noexcept;
  Yielder& operator=(Yielder&&) noexcept;
  ~Yielder();

  // Takes fresh readings at monotonic time `now`; `total` is every byte the
  // job has sent so far. The first look only records.
  Look look(std::chrono::nanoseconds now, uint64_t total);
  // How far the job's bytes are ahead of what the interfaces show, beyond a
  // little slack; reads the counters afresh and changes nothing.
  double ahead_by(uint64_t total);
  // Drops up to `bytes` from the unseen count, when the interfaces have not
  // caught up for a while and waiting longer would not help.
  void forgive(double bytes);

  const State& state() const { return state_; }

 private:
  using Counters = std::map<std::string, std::pair<uint32_t, uint32_t>>;
  Counters read_meter();
  Look judge(double dt, double seen, double own, double unseen_before);

  State state_;
  Counters readings_;
  uint64_t sent_ = 0;
  std::optional<std::chrono::nanoseconds> at_;
  std::unique_ptr<Meter> meter_;
};

}  // namespace ferrolune::yielding
