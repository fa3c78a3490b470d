// The control socket served for the agent's whole life, from the moment it
// is bound: one accept loop (connection.h) on a thread of its own, so that
// nothing the start waits on (storage, above all) keeps a front end without
// an answer, and a front end never takes an agent that is starting for no
// agent at all and does the work itself.
//
// ControlAnswer is what that loop answers with: the waiting router
// (agent/commands/waiting_commands.h) while the agent starts and while it
// waits for its backup, then the running agent's dispatch table. The hand
// over loses nothing a waiting answer took: take_over() lets the waiting
// answers under way finish and holds new requests back while the running
// agent starts (its state reads what they wrote, the pause among them, and
// its threads get going); then those requests are answered by the table.
//
// ControlServer owns the accept thread. Dropped, it ends the loop (a
// connection to its own socket wakes it) and waits for it; wait() waits for
// a loop that ends only when the socket can't be watched any more.
//
// Thread-safety: ControlAnswer::answer runs on any number of connection
// threads; take_over on the start-up's thread, once. ControlServer belongs
// to the start-up's thread.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "agent/commands/dispatch.h"
#include "agent/commands/waiting_commands.h"
#include "base/error.h"
#include "base/thread_safety.h"
#include "core/json/json_value.h"
#include "core/state/logs.h"

namespace ferrolune::daemon {

class ControlAnswer {
 public:
  explicit ControlAnswer(std::shared_ptr<const WaitingRouter> waiting)
      : waiting_(std::move(waiting)) {}

  // The running agent's table may answer later (a check or prune waiting its
  // turn); the waiting router always answers at once.
  Answered answer(std::string_view line, bool peer_not_app, int peek_fd) const
      FL_EXCLUDES(mutex_);

  // Runs `start` once no waiting answer is under way, holding new requests
  // back meanwhile, and answers with the table it gives from then on. A
  // failure of `start` is returned, and the waiting router answers on.
  using Start = std::function<Result<std::shared_ptr<const Dispatcher>>()>;
  Result<void> take_over(const Start& start) FL_EXCLUDES(mutex_);

 private:
  void waiting_answer_done() const FL_EXCLUDES(mutex_);

  const std::shared_ptr<const WaitingRouter> waiting_;
  mutable Mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::shared_ptr<const Dispatcher> running_ FL_GUARDED_BY(mutex_);
  bool taking_over_ FL_GUARDED_BY(mutex_) = false;
  mutable int waiting_answers_ FL_GUARDED_BY(mutex_) = 0;
};

class ControlServer {
 public:
  // Serves `listener`, bound at `socket`.
  static Result<ControlServer> start(int listener, std::filesystem::path socket,
                                     std::shared_ptr<const ControlAnswer> answer,
                                     std::shared_ptr<logs::Logs> logs);
  ControlServer(ControlServer&&) = default;
  ControlServer& operator=(ControlServer&&) = delete;
  ~ControlServer();

  void wait();

 private:
  ControlServer(std::filesystem::path socket, std::shared_ptr<std::atomic<bool>> done)
      : socket_(std::move(socket)), done_(std::move(done)) {}

  std::filesystem::path socket_;
  std::shared_ptr<std::atomic<bool>> done_;
  std::jthread thread_;
};

}  // namespace ferrolune::daemon
