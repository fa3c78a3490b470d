#include "agent/shared/client.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "agent/shared/after_reply.h"
#include "base/sync_point.h"
#include "base/utf8.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "platform/fd.h"
#include "platform/file_lock.h"
#include "platform/unix_socket.h"

namespace ferrolune::daemon {
namespace {

constexpr size_t kReadChunk = 8192;

// How long a front end that will wait for its answer waits for an agent
// that is starting: an agent that stops its work first may take 15 s.
constexpr std::chrono::seconds kStartingAgentWait{60};

// The agent's socket, connected. An agent that holds its lock (on the
// socket's folder, agent/run/control_socket.h) but doesn't take the
// connection yet is starting, or starting afresh in the same process: it
// is waited for, for at most `limit`, so that a front end doesn't do the
// agent's work beside it (and find the backup locked by it a moment later).
std::optional<platform::Fd> connect_to_agent(const std::filesystem::path& socket,
                                             std::chrono::milliseconds limit,
                                             const std::function<void()>& waiting = {}) {
  constexpr auto kTryEvery = std::chrono::milliseconds(100);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (bool said = false;; said = true) {
    if (auto fd = platform::connect_unix(socket)) return std::move(*fd);
    if (!platform::held_by_another(socket.parent_path()) ||
        std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    if (!said && waiting) waiting();
    std::this_thread::sleep_for(kTryEvery);
  }
}

Result<void> send_line(int fd, const json::Value& request) {
  const std::string line = json::write_compact(request) + "\n";
  size_t sent = 0;
  while (sent < line.size()) {
    // No SIGPIPE: an agent that hung up is a failure to report, not the end
    // of this process.
    ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno("send", "control socket");
    sent += static_cast<size_t>(n);
  }
  return {};
}

Result<std::string> read_line(int fd) {
  std::string line;
  std::array<char, kReadChunk> buffer;
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno("recv", "control socket");
    if (n == 0) return line;
    std::string_view got(buffer.data(), static_cast<size_t>(n));
    FL_SYNC_POINT("control_client.read");
    if (size_t end = got.find('\n'); end != std::string_view::npos) {
      line.append(got.substr(0, end + 1));
      return line;
    }
    line.append(got);
  }
}

}  // namespace

void HangUp::now() {
  MutexLock lock(mutex_);
  asked_ = true;
  if (fd_ >= 0) (void)::shutdown(fd_, SHUT_WR);
}

void HangUp::attach(int fd) {
  MutexLock lock(mutex_);
  fd_ = fd;
  if (asked_) (void)::shutdown(fd_, SHUT_WR);
}

// Before the socket closes, so that a late hang-up never reaches a
// descriptor that names something else by then.
void HangUp::detach() {
  MutexLock lock(mutex_);
  fd_ = -1;
}

Result<json::Value> exchange(platform::Fd socket, const json::Value& request, HangUp* hang_up) {
  FL_CHECK(send_line(socket.get(), request));
  if (hang_up) hang_up->attach(socket.get());
  Result<std::string> read = read_line(socket.get());
  if (hang_up) hang_up->detach();
  socket.close();
  std::string line = FL_TRY(std::move(read));
  if (!utf8::valid(line)) return fail("the background agent's reply isn't valid UTF-8");
  return json::parse(line);
}

std::optional<json::Value> ask_on(platform::Fd socket, const json::Value& request,
                                  std::chrono::milliseconds limit) {
  timeval wait{};
  wait.tv_sec = static_cast<time_t>(limit.count() / 1000);
  wait.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
    return std::nullopt;
  }
  auto reply = exchange(std::move(socket), request);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

std::optional<json::Value> ask_at(const std::filesystem::path& socket, const json::Value& request,
                                  std::chrono::milliseconds limit,
                                  const std::function<void()>& waiting) {
  auto fd = connect_to_agent(socket, kStartingAgentWait, waiting);
  if (!fd) return std::nullopt;
  return ask_on(std::move(*fd), request, limit);
}

Result<std::optional<json::Value>> ask_and_wait_at(const std::filesystem::path& socket,
                                                   const json::Value& request, HangUp* hang_up,
                                                   const std::function<void()>& waiting) {
  auto fd = connect_to_agent(socket, kStartingAgentWait, waiting);
  if (!fd) return std::optional<json::Value>();
  auto reply = exchange(std::move(*fd), request, hang_up);
  if (!reply) return fail(Error::text(std::string(kLostAgent)).caused_by(reply.error()));
  return std::optional<json::Value>(std::move(*reply));
}

std::optional<json::Value> ask(const json::Value& request, const config::Home& home,
                               const std::function<void()>& waiting) {
  auto socket = config::socket_path(home);
  if (!socket) return std::nullopt;
  return ask_at(*socket, request, kAskLimit, waiting);
}

Result<std::optional<json::Value>> ask_and_wait(const json::Value& request,
                                                const config::Home& home, HangUp* hang_up,
                                                const std::function<void()>& waiting) {
  std::filesystem::path socket = FL_TRY(config::socket_path(home));
  return ask_and_wait_at(socket, request, hang_up, waiting);
}

records::OkReply quit() {
  // The signal thread ends the agent; nothing to report.
  after_reply([] { (void)::kill(::getpid(), SIGTERM); });
  return {};
}

}  // namespace ferrolune::daemon
