/*
 * Runs the asked-for jobs one at a time on a thread of its own and hands each result to everyone
 * who waits for it. join puts a waiter on a matching entry or a new one, serve takes the front
 * entry through go, and answer delivers the reply. An entry stays in the queue while it runs, so
 * that later asks can find it. mutex_ guards the lists, the waiters and the serving_ and under_way
 * flags, while jobs and deliveries run outside it.
 */
#include "agent/commands/upkeep_queue.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "base/sync_point.h"
#include "core/control/control.h"
#include "core/control/serving.h"

namespace ferrolune::daemon {
namespace {

constexpr std::string_view kQueueThread = "upkeep-asked";

// Two prunes both carry sample 0 and so share one run, while checks with samples 0.05 and 0.1 stay
// separate jobs.
bool same_ask(const QueuedJob& a, const QueuedJob& b) {
  return a.name == b.name && a.sample == b.sample;
}

}  // namespace

Leave UpkeepQueue::join(QueuedJob job, Deliver deliver) {
  std::shared_ptr<Entry> entry;
  uint64_t id = 0;
  bool start = false;
  {
    MutexLock lock(mutex_);
    // An entry whose waited_for was stopped is passed over: its run is ending because everyone
    // left, so a new ask needs a new entry.
    auto same = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
      return same_ask(e->job, job) && (!e->under_way || e->job.joins_under_way) &&
             e->waited_for->running();
    });
    if (same != entries_.end()) {
      entry = *same;
    } else {
      entry = std::make_shared<Entry>(Entry{std::move(job), {}, false});
      entries_.push_back(entry);
    }
    id = ++last_id_;
    entry->waiters.push_back({id, std::move(deliver)});
    // Only the join that turns serving_ from false to true starts the thread; one that comes while
    // it is true relies on the thread already serving or starting.
    start = !std::exchange(serving_, true);
  }
  FL_SYNC_POINT("upkeep.joined");
  if (start) {
    auto self = shared_from_this();
    if (!state_->start_thread ||
        !state_->start_thread(std::string(kQueueThread), [self] { self->serve(); })) {
      no_thread();
    }
  }
  // The weak pointer lets a connection keep this callback without keeping the queue alive. The
  // entry is shared, so leaving after the answer still finds valid, empty waiters.
  return [weak = weak_from_this(), entry, id] {
    if (auto self = weak.lock()) self->leave(entry, id);
  };
}

// Without its thread nothing that waits would ever run: every waiter is
// answered at once.
void UpkeepQueue::no_thread() {
  std::deque<std::shared_ptr<Entry>> waiting;
  {
    // Both steps share one lock, so a join is either answered here or finds serving_ false and
    // tries to start the thread itself.
    MutexLock lock(mutex_);
    serving_ = false;
    waiting.swap(entries_);
  }
  const Error failure = Error::text(std::string(kSpawnFailed));
  for (const std::shared_ptr<Entry>& entry : waiting) {
    answer(entry, entry->job.not_run(*state_, failure));
  }
}

void UpkeepQueue::leave(const std::shared_ptr<Entry>& entry, uint64_t id) {
  Deliver dropped;  // let go of outside the lock: it holds the connection
  {
    MutexLock lock(mutex_);
    auto waiter = std::find_if(entry->waiters.begin(), entry->waiters.end(),
                               [id](const Waiter& w) { return w.id == id; });
    if (waiter == entry->waiters.end()) return;
    dropped = std::move(waiter->deliver);
    entry->waiters.erase(waiter);
    if (entry->waiters.empty() && entry->under_way && entry->job.ends_when_gone) {
      entry->waited_for->stop();
    }
    if (entry->waiters.empty() && !entry->under_way) {
      auto at = std::find(entries_.begin(), entries_.end(), entry);
      // An entry that no_thread has already taken out must not go to left_, because no_thread
      // calls its not_run itself.
      if (at != entries_.end()) {
        entries_.erase(at);
        left_.push_back(entry);
      }
    }
  }
  FL_SYNC_POINT("upkeep.left");
}

void UpkeepQueue::serve() {
  for (;;) {
    Next next = this->next();
    for (const std::shared_ptr<Entry>& left : next.left) {
      (void)left->job.not_run(*state_, Error::format("the {} was cancelled", left->job.name));
    }
    if (!next.entry) {
      // next keeps serving_ true when it returns left entries, so the thread must look again; it
      // may end only after a round that found neither kind.
      if (!next.left.empty()) continue;
      FL_SYNC_POINT("upkeep.idle");
      return;
    }
    if (std::optional<json::Value> reply = go(next.entry)) {
      answer(next.entry, *reply);
      continue;
    }
    std::this_thread::sleep_for(kUpkeepLook);
  }
}

UpkeepQueue::Next UpkeepQueue::next() {
  // Finding both lists empty and clearing serving_ is one step. Otherwise a join in between would
  // add an entry, see serving_ still true and start no thread for it.
  MutexLock lock(mutex_);
  Next next{nullptr, std::exchange(left_, {})};
  if (!entries_.empty()) {
    next.entry = entries_.front();
  } else if (next.left.empty()) {
    serving_ = false;  // a join from now on starts the thread again
  }
  return next;
}

// One go at the first job: its answer, or none while it waits for backups
// to run and for the slot, and after a pause stopped it.
std::optional<json::Value> UpkeepQueue::go(const std::shared_ptr<Entry>& entry) {
  AgentState& state = *state_;
  switch (state.backup_control->state()) {
    case control::State::Stopped:
      return entry->job.not_run(state, Error::of(control::Stopped{}));
    case control::State::Paused:
      FL_SYNC_POINT("upkeep.paused");
      return std::nullopt;
    case control::State::Running:
      break;
  }
  // Claimed before begin, so that while the slot is taken the entry counts as not started and
  // leave can still remove it.
  Result<JobClaim> claim = JobClaim::claim(state, entry->job.slot);
  if (!claim) {
    FL_SYNC_POINT("upkeep.slot_taken");
    return std::nullopt;
  }
  if (!begin(*entry)) return std::nullopt;  // everyone left meanwhile
  FL_SYNC_POINT("upkeep.started");
  const control::Serving serving(entry->waited_for.get());
  std::optional<json::Value> reply =
      entry->job.run(state, [this, &entry] { return gone(*entry); }, claim->progress());
  if (!reply) stopped(entry);
  return reply;
}

bool UpkeepQueue::begin(Entry& entry) {
  // Under the same lock as leave: the last waiter either goes first and the job doesn't start, or
  // finds it under way.
  MutexLock lock(mutex_);
  if (entry.waiters.empty()) return false;
  entry.under_way = true;
  return true;
}

// Stopped by a pause, the job starts again from its beginning once backups
// run: until then it waits as one not yet started.
void UpkeepQueue::stopped(const std::shared_ptr<Entry>& entry) {
  MutexLock lock(mutex_);
  entry->under_way = false;
  // With nobody left to start again for, the entry goes to left_ and serve gives it not_run on its
  // next round.
  if (!entry->waiters.empty()) return;
  auto at = std::find(entries_.begin(), entries_.end(), entry);
  if (at != entries_.end()) entries_.erase(at);
  left_.push_back(entry);
}

bool UpkeepQueue::gone(const Entry& entry) const {
  // The running job calls this through go's callback, so the job must run without mutex_ held.
  MutexLock lock(mutex_);
  return entry.waiters.empty();
}

void UpkeepQueue::answer(const std::shared_ptr<Entry>& entry, const json::Value& reply) {
  std::vector<Waiter> waiters;
  {
    MutexLock lock(mutex_);
    auto at = std::find(entries_.begin(), entries_.end(), entry);
    if (at != entries_.end()) entries_.erase(at);
    // Taken together with the entry's removal, so a later join makes a new entry and a later leave
    // finds no waiter to drop.
    waiters.swap(entry->waiters);
  }
  for (Waiter& waiter : waiters) waiter.deliver(reply);
}

}  // namespace ferrolune::daemon
