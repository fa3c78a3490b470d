// The checks and prunes asked for over the control socket, waiting their
// turn: while backups are held, while other upkeep holds the job slot, and
// behind each other. They run one at a time, in the order asked, on one
// thread that the queue keeps while anything waits; their connections hold
// no thread meanwhile (agent/run/connection.h). None is refused for having
// waited.
//
// A request that asks what a waiting one asks (the same job, and for a check
// the same sample) joins it and gets the same answer. A check may also join
// the run under way: a check started a moment earlier answers the question
// as well. A prune joins only one not yet started, since one under way
// works from what it found when it began.
//
// Every waiter of a run gets its answer. A waiter whose asker hung up
// leaves; a job left by every waiter before it started is dropped (its
// `not_run` told "the {} was cancelled", so that it can be recorded), and
// one under way sees `gone` turn true, so that a check stops, even in the
// middle of a call to storage.
//
// Thread-safety: `join` and the Leave it gives may be called from any
// thread at once; a job's `run` and `not_run` are called on the queue's
// thread (`not_run` on the asker's when that thread can't be started),
// never under the queue's lock.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/commands/dispatch.h"
#include "agent/state/agent_state.h"
#include "base/error.h"
#include "base/thread_safety.h"
#include "core/control/control.h"
#include "core/json/json_value.h"

namespace ferrolune::daemon {

// How often the queue looks again while its first job waits.
inline constexpr std::chrono::milliseconds kUpkeepLook{100};

// Whether every waiter of the job under way has gone.
using Gone = std::function<bool()>;

struct QueuedJob {
  std::string_view name;  // kCheckJob or kPruneJob: what the request asks
  std::string_view slot;  // the job slot held while it runs: kVerifying or kTidying
  double sample = 0;      // a check's share of packs to read
  bool joins_under_way = false;
  // Runs the job with the slot held, writing its counters to the claim's;
  // none when a pause stopped it, so that it runs again once backups do.
  std::function<std::optional<json::Value>(AgentState&, const Gone&, upkeep::JobProgress*)> run;
  // The answer when it doesn't run: the agent stopping, no thread for the
  // queue, nobody waiting for it any more.
  std::function<json::Value(AgentState&, const Error&)> not_run;
  // Once every waiter has gone the job under way ends at once, its calls to
  // storage abandoned (core/control/serving.h), however long they wait.
  bool ends_when_gone = false;
};

class UpkeepQueue : public std::enable_shared_from_this<UpkeepQueue> {
 public:
  explicit UpkeepQueue(std::shared_ptr<AgentState> state) : state_(std::move(state)) {}

  // Takes `deliver`'s place in the queue: a new job, or one asking the same.
  Leave join(QueuedJob job, Deliver deliver) FL_EXCLUDES(mutex_);

 private:
  struct Waiter {
    uint64_t id;
    Deliver deliver;
  };
  struct Entry {
    QueuedJob job;
    // Both under the queue's lock.
    std::vector<Waiter> waiters;
    bool under_way = false;
    // What its run serves: stopped when the last waiter of a job that
    // ends when gone leaves it under way; nothing joins it after.
    std::shared_ptr<control::Control> waited_for = std::make_shared<control::Control>();
  };
  struct Next {
    std::shared_ptr<Entry> entry;             // none: nothing waits
    std::vector<std::shared_ptr<Entry>> left;  // left before they started
  };

  void serve();
  Next next() FL_EXCLUDES(mutex_);
  std::optional<json::Value> go(const std::shared_ptr<Entry>& entry);
  bool begin(Entry& entry) FL_EXCLUDES(mutex_);
  void stopped(const std::shared_ptr<Entry>& entry) FL_EXCLUDES(mutex_);
  bool gone(const Entry& entry) const FL_EXCLUDES(mutex_);
  void answer(const std::shared_ptr<Entry>& entry, const json::Value& reply) FL_EXCLUDES(mutex_);
  void leave(const std::shared_ptr<Entry>& entry, uint64_t id) FL_EXCLUDES(mutex_);
  void no_thread() FL_EXCLUDES(mutex_);

  const std::shared_ptr<AgentState> state_;
  mutable Mutex mutex_;
  std::deque<std::shared_ptr<Entry>> entries_ FL_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<Entry>> left_ FL_GUARDED_BY(mutex_);
  uint64_t last_id_ FL_GUARDED_BY(mutex_) = 0;
  bool serving_ FL_GUARDED_BY(mutex_) = false;
};

}  // namespace ferrolune::daemon
