/*
 * Runs the control socket's thread and chooses who answers each line: the waiting side until
 * take_over succeeds, the dispatcher from then on. A hand over holds new lines back, lets the
 * waiting answers finish, runs the start and then releases the held lines. After a failed start
 * they go to the side that answered before.
 */
#include "agent/run/control_server.h"

#include <atomic>
#include <utility>

#include "agent/run/connection.h"
#include "agent/run/threads.h"
#include "base/sync_point.h"
#include "platform/unix_socket.h"

namespace ferrolune::daemon {

Answered ControlAnswer::answer(std::string_view line, bool peer_not_app, int peek_fd) const {
  std::shared_ptr<const Dispatcher> running;
  {
    MutexLock lock(mutex_);
    while (taking_over_) changed_.wait(lock);
    running = running_;
    // Counted under the lock that read running_, so a hand over can't miss an answer that has
    // already chosen the waiting side.
    if (!running) ++waiting_answers_;
  }
  if (running) return running->answer_or_wait(line, peer_not_app, peek_fd);
  // Counted down also when the answer throws: the hand over waits for it.
  struct Done {
    const ControlAnswer& answer;
    ~Done() { answer.waiting_answer_done(); }
  } done{*this};
  FL_SYNC_POINT("control_answer.waiting");
  return waiting_->answer(line, peer_not_app);
}

void ControlAnswer::waiting_answer_done() const {
  {
    MutexLock lock(mutex_);
    --waiting_answers_;
  }
  changed_.notify_all();
}

Result<void> ControlAnswer::take_over(const Start& start) {
  {
    MutexLock lock(mutex_);
    taking_over_ = true;
  }
  FL_SYNC_POINT("control_answer.taking_over");
  {
    MutexLock lock(mutex_);
    while (waiting_answers_ > 0) changed_.wait(lock);
  }
  Result<std::shared_ptr<const Dispatcher>> started = start();
  {
    MutexLock lock(mutex_);
    taking_over_ = false;
    if (started) running_ = *started;
  }
  // Needed after a failed start too, or the lines held back would go on waiting.
  changed_.notify_all();
  if (!started) return fail(std::move(started).error());
  return {};
}

Result<ControlServer> ControlServer::start(int listener, std::filesystem::path socket,
                                           std::shared_ptr<const ControlAnswer> answer,
                                           std::shared_ptr<logs::Logs> logs) {
  // Held by both the server and its thread, so the flag stays valid when the server object is
  // moved.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto answering = std::make_shared<const Answer>(
      [answer = std::move(answer)](std::string_view line, bool peer_not_app, int peek_fd) {
        return answer->answer(line, peer_not_app, peek_fd);
      });
  ControlServer server(std::move(socket), done);
  server.thread_ = FL_TRY(launch(
      "control",
      [listener, answering, logs, done](std::stop_token) {
        accept_connections(listener, answering, logs, [&] { return !done->load(); });
      },
      logs));
  return server;
}

ControlServer::~ControlServer() {
  if (!thread_.joinable()) return;
  // Set before connecting: the loop asks again once a connection arrives, and must find the flag
  // true then, or it would go back to waiting and the join would hang.
  done_->store(true);
  // Wakes the loop from its wait for a connection; a failure only leaves it
  // waiting for the next one.
  (void)platform::connect_unix(socket_);
  thread_.join();
}

void ControlServer::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace ferrolune::daemon
