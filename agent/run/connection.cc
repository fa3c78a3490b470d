#include "agent/run/connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "agent/commands/reply.h"
#include "agent/shared/after_reply.h"
#include "agent/run/line_reader.h"
#include "agent/run/threads.h"
#include "base/utf8.h"
#include "update/codesign.h"

namespace ferrolune::daemon {
namespace {

constexpr int kLowestDuplicate = 3;
constexpr int kThreadFailedStatus = 1;
constexpr std::chrono::milliseconds kBusyAcceptPause{50};

platform::Fd duplicate(int fd) { return platform::Fd(::fcntl(fd, F_DUPFD_CLOEXEC, kLowestDuplicate)); }

// Every byte of `text`; false when the peer is gone or a write fails.
bool send_all(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

Answer answer_of(std::shared_ptr<const Dispatcher> dispatcher) {
  return [dispatcher = std::move(dispatcher)](std::string_view line, bool peer_not_app, int peek) {
    return dispatcher->answer(line, peer_not_app, peek);
  };
}

// For a table the caller keeps alive while the connection is served.
Answer answer_of(const Dispatcher& dispatcher) {
  return [&dispatcher](std::string_view line, bool peer_not_app, int peek) {
    return dispatcher.answer(line, peer_not_app, peek);
  };
}

}  // namespace

void serve_connection(platform::Fd socket, const Answer& answer) {
  // One descriptor carries the replies and another is handed to the handlers
  // that watch for the asker hanging up; the accepted one is read.
  platform::Fd replies = duplicate(socket.get());
  platform::Fd peek = duplicate(socket.get());
  if (!replies.ok() || !peek.ok()) return;
  const bool peer_not_app = codesign::peer_is_not_app(socket.get());
  LineReader reader(socket.get(), kLongestRequest);
  std::string line;
  while (reader.next(line) == LineReader::Got::Line) {
    if (!utf8::valid(line)) return;
    ReplyScope replying;
    if (!send_all(replies.get(), reply_line(answer(line, peer_not_app, peek.get())))) return;
  }
}

void serve_connection(platform::Fd socket, const Dispatcher& dispatcher) {
  serve_connection(std::move(socket), answer_of(dispatcher));
}

void accept_connections(int listener, std::shared_ptr<const Answer> answer,
                        std::shared_ptr<logs::Logs> logs, const std::function<bool()>& go_on) {
  while (go_on()) {
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    platform::Fd connection(
        ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!connection.ok()) {
      // Out of descriptors or memory: the connection waits in the backlog
      // rather than the loop spinning on it.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(kBusyAcceptPause);
      }
      continue;
    }
    // An unnamed Unix peer gives no family at all.
    if (length >= sizeof peer.sun_family && peer.sun_family != AF_UNIX) continue;
    if (!go_on()) return;
    auto serve = [answer, socket = std::make_shared<platform::Fd>(std::move(connection))] {
      serve_connection(std::move(*socket), *answer);
    };
    if (!spawn_detached("connection", std::move(serve), logs)) {
      logs->say("panic", std::string(kSpawnFailed));
      ::_exit(kThreadFailedStatus);
    }
  }
}

void accept_connections(int listener, std::shared_ptr<const Dispatcher> dispatcher,
                        std::shared_ptr<logs::Logs> logs, const std::function<bool()>& go_on) {
  accept_connections(listener, std::make_shared<const Answer>(answer_of(std::move(dispatcher))),
                     std::move(logs), go_on);
}

}  // namespace ferrolune::daemon
