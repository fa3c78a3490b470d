/*
 * Does a thread's share of the work on one control connection: the peer is told apart first, then
 * its lines are read, answered and replied to in order. The result of a turn tells the loop
 * whether to wait for more, keep the connection for a later answer or close it. Parking joins two
 * calls that can come in either order.
 */
#include "agent/run/connection_turn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "agent/commands/reply.h"
#include "agent/shared/after_reply.h"
#include "base/locked.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "update/codesign.h"

namespace ferrolune::daemon {
namespace {

// Every byte of `text`; false when the peer is gone or a write fails.
bool send_all(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // A send may take only part of the text: if 300 of 1000 bytes go out, the next round starts at
    // byte 300. MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE.
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool peer_is_this_user(int socket) {
  Result<platform::PeerCredentials> peer = platform::peer_credentials(socket);
  return peer && peer->uid == ::geteuid();
}

std::optional<uid_t> newly_refused_user(int socket) {
  static Locked<std::set<uid_t>> met;
  Result<platform::PeerCredentials> peer = platform::peer_credentials(socket);
  if (!peer || peer->uid == ::geteuid()) return std::nullopt;
  const bool first = met.update([&](std::set<uid_t>& users) { return users.insert(peer->uid).second; });
  return first ? std::optional(peer->uid) : std::nullopt;
}

bool Outsiders::known(pid_t pid, uint64_t started) const {
  MutexLock lock(mutex_);
  return known_.contains({pid, started});
}

void Outsiders::add(pid_t pid, uint64_t started) {
  MutexLock lock(mutex_);
  // Emptied whole at the bound, so the set can't grow without end; a process dropped this way is
  // simply checked again.
  if (known_.size() >= kMostKept) known_.clear();
  known_.insert({pid, started});
}

void tell_peer(Connection& connection, Outsiders& outsiders) {
  const int fd = connection.socket.get();
  Result<platform::PeerCredentials> peer = platform::peer_credentials(fd);
  std::optional<uint64_t> started;
  if (peer) {
    if (Result<uint64_t> at = platform::start_time(peer->pid)) started = *at;
  }
  // Process ids are reused, so without a start time the peer is neither looked up nor kept.
  if (peer && started && outsiders.known(peer->pid, *started)) {
    connection.peer_not_app = true;
    return;
  }
  connection.peer_not_app = codesign::peer_is_not_app(fd);
  if (connection.peer_not_app && peer && started) outsiders.add(peer->pid, *started);
}

void Parking::hold(Leave leave) {
  {
    MutexLock lock(mutex_);
    if (!gone_) {
      leave_ = std::move(leave);
      return;
    }
  }
  // The peer hung up before the wait told how to leave it, so it is left now, with the lock
  // released.
  if (leave) leave();
}

void Parking::hang_up() {
  Leave leave;
  {
    MutexLock lock(mutex_);
    gone_ = true;
    leave = std::move(leave_);
  }
  if (leave) leave();
}

Turned answer_ready_lines(Connection& connection, const Answer& answer) {
  const int fd = connection.socket.get();
  std::string line;
  for (;;) {
    switch (connection.reader.next(line)) {
      case LineReader::Got::Line:
        break;
      case LineReader::Got::Later:
        return {AfterTurn::Waiting, {}};
      default:
        return {AfterTurn::Over, {}};
    }
    if (!utf8::valid(line)) return {AfterTurn::Over, {}};
    ReplyScope replying;
    Answered answered = answer(line, connection.peer_not_app, fd);
    if (WaitTurn* wait = std::get_if<WaitTurn>(&answered)) {
      // Lines already read behind this one stay in the reader until a later turn has sent its
      // answer, which keeps replies in order.
      return {AfterTurn::Parked, std::move(*wait)};
    }
    if (!send_answer(connection, std::get<json::Value>(answered))) return {AfterTurn::Over, {}};
  }
}

bool send_answer(Connection& connection, const json::Value& reply) {
  return send_all(connection.socket.get(), reply_line(reply));
}

}  // namespace ferrolune::daemon
