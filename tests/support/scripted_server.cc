/*
 * Plays an HTTP server on loopback whose answers the test sets beforehand. One thread accepts
 * connections and gives each a worker, which reads a request, takes the answer at the front of the
 * queue or else asks the responder, records the request and then answers, again and again on the
 * same connection. mutex_ guards what the threads and the test share: answers, responder, records,
 * open descriptors and workers. Waits for input also watch wake_fd_ and the server's deadline, so
 * that a test that goes wrong can't hang on them for good.
 */
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace ferrolune::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char can have, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Waits until `fd` can be read (or has hung up), the server stops, or the
// deadline passes. Gives whether `fd` is ready.
bool wait_readable(int fd, int wake_fd, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // Sleeps at most a second at a time and then works out the time left again, which also keeps
    // the value within an int.
    int n = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    // Nothing reads wake_fd_ empty, so one write to it ends the waits of all threads.
    if (n < 0 || fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // When the client has gone, MSG_NOSIGNAL gives an error here instead of a SIGPIPE that would
    // end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string head_of(const ScriptedAnswer& a) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", a.status, a.status == 200 ? "OK" : "Scripted");
  for (const auto& [name, value] : a.headers) head += fmt::format("{}: {}\r\n", name, value);
  // Declares the whole body even when serve() will send only part of it, which is what keeps the
  // client waiting for the rest. Without a length, the end of the connection marks the end of the
  // body.
  if (a.declare_length) {
    head += fmt::format("Content-Length: {}\r\n", a.body.size());
  } else {
    head += "Connection: close\r\n";
  }
  return head + "\r\n";
}

// Reads from a connection into a buffer, request by request.
class Reader {
 public:
  Reader(int fd, int wake_fd, Clock::time_point deadline) : fd_(fd), wake_(wake_fd), deadline_(deadline) {}

  // Reads until the buffer holds `n` bytes; false at the end of the stream.
  bool fill(size_t n) {
    // May read past `n`: the surplus, such as the start of the next request, stays in the buffer
    // for later calls.
    while (buffer_.size() < n) {
      if (!more()) return false;
    }
    return true;
  }
  // Reads until `mark` is in the buffer; gives its position.
  std::optional<size_t> until(std::string_view mark) {
    for (;;) {
      // Searches the whole buffer each time, so a mark split between two reads is found.
      size_t at = buffer_.find(mark);
      if (at != std::string::npos) return at;
      if (!more()) return std::nullopt;
    }
  }
  std::string take(size_t n) {
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }
  std::string take_all() { return take(buffer_.size()); }

 private:
  bool more() {
    if (!wait_readable(fd_, wake_, deadline_)) return false;
    char chunk[65'536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // An interrupted read counts as progress with no bytes; the callers loop and come back.
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_, wake_;
  Clock::time_point deadline_;
  std::string buffer_;
};

std::optional<RecordedRequest> read_head(Reader& in) {
  auto end = in.until("\r\n\r\n");
  if (!end) return std::nullopt;
  // Takes the blank line along, so that the buffer now starts with the body.
  std::string head = in.take(*end + 4);
  RecordedRequest r;
  size_t line_end = head.find("\r\n");
  std::string_view line(head.data(), line_end);
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4 on,
  // "/a".
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  r.method = std::string(line.substr(0, sp1));
  r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  // `end` is where the last field's line stops, so the loop ends before the blank line and doesn't
  // run at all when there are no fields.
  for (size_t at = line_end + 2; at < *end;) {
    size_t next = head.find("\r\n", at);
    std::string_view field(head.data() + at, next - at);
    size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
      // Names are kept in lower case, so header() has to be asked in lower case.
      r.headers.emplace_back(lower(field.substr(0, colon)), std::string(trim(field.substr(colon + 1))));
    }
    at = next + 2;
  }
  return r;
}

void read_body(Reader& in, RecordedRequest& r) {
  // The leading "0" turns a missing header into a length of 0 and leaves others as they are: "012"
  // is read as 12.
  size_t length = std::stoull("0" + r.header("content-length"));
  r.whole = in.fill(length);
  // For a body cut short, keeps what did arrive.
  r.body = r.whole ? in.take(length) : in.take_all();
}

// Waits, reading nothing, until the peer hangs up, the server stops or the
// deadline passes.
void wait_hang_up(int fd, int wake_fd, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    // Asks for POLLRDHUP and not POLLIN, since the body left unread would make POLLIN return at
    // once.
    pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, 100);
    if (n < 0 && errno != EINTR) return;
    if (n > 0 && (fds[0].revents || fds[1].revents)) return;
  }
}

}  // namespace

ScriptedAnswer ScriptedAnswer::text(uint16_t status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

ScriptedAnswer ScriptedAnswer::hanging_up() {
  ScriptedAnswer a;
  a.hang_up = true;
  return a;
}

ScriptedAnswer ScriptedAnswer::s3_error(uint16_t status, std::string_view code) {
  return text(status, fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code>"
                                  "<Message>scripted</Message></Error>",
                                  code))
      .with("Content-Type", "application/xml");
}

// Gives back a reference to the same object, so a chain on a temporary has to be stored or
// returned by value within the same expression, as s3_error() does.
ScriptedAnswer&& ScriptedAnswer::with(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // The first field of that name wins; a missing one looks the same as an empty one.
    if (n == name) return v;
  }
  return {};
}

ScriptedServer::ScriptedServer(milliseconds lifetime) : deadline_(Clock::now() + lifetime) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `addr` is 0, so the system picks a free one, and getsockname writes it back for
  // port_.
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || wake_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("scripted server: can't listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket, the wake descriptor and the port are set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // The acceptor goes first, so that no worker or connection is added after this.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shutting down frees a worker stuck in a send; closing is left to the worker.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  // Joined without the lock, because a worker needs it to finish.
  for (auto& w : workers) w.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::string ScriptedServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void ScriptedServer::queue(ScriptedAnswer answer, size_t times) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < times; ++i) answers_.push_back(answer);
}

void ScriptedServer::respond_with(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> ScriptedServer::wait_for(size_t n) const {
  std::unique_lock lock(mutex_);
  // Gives up after 20 seconds and returns what there is, so the caller must check that it got `n`.
  recorded_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_.size() >= n; });
  return requests_;
}

size_t ScriptedServer::queued() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

void ScriptedServer::accept_loop() {
  while (!stopping_ && wait_readable(listen_fd_, wake_fd_, deadline_)) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A head and a small body go out in two writes; without this the body
    // would wait for the client's delayed acknowledgement of the head.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    std::lock_guard lock(mutex_);
    // Listed before its worker starts, since serve() counts on finding it there at its end.
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

bool ScriptedServer::next_answer(ScriptedAnswer& out) {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return false;
  out = std::move(answers_.front());
  answers_.pop_front();
  return true;
}

ScriptedAnswer ScriptedServer::respond(const RecordedRequest& request) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    // Copied out and called without the lock, so a responder may itself call queue() or
    // requests(), and a slow one doesn't hold up other connections.
    responder = responder_;
  }
  return responder ? responder(request) : ScriptedAnswer::text(500, "nothing queued");
}

bool ScriptedServer::stalls_reading() {
  std::lock_guard lock(mutex_);
  // Only looks at the front answer and leaves it in place unless it is one that stalls.
  if (answers_.empty() || !answers_.front().stall_reading) return false;
  answers_.pop_front();
  return true;
}

void ScriptedServer::record(RecordedRequest r) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
  }
  recorded_.notify_all();
}

void ScriptedServer::serve(int fd) {
  Reader in(fd, wake_fd_, deadline_);
  for (;;) {
    auto request = read_head(in);
    if (!request) break;
    // Decided before the body is read: the client must be left with a body nobody takes. The
    // request is recorded without it.
    if (stalls_reading()) {
      record(std::move(*request));
      wait_hang_up(fd, wake_fd_, deadline_);
      break;
    }
    read_body(in, *request);
    bool whole = request->whole;
    ScriptedAnswer a;
    // A request cut short uses up no answer.
    if (whole && !next_answer(a)) a = respond(*request);
    // Recorded before anything is sent, so a client that has its answer can count on finding the
    // request in requests().
    record(std::move(*request));
    if (!whole) break;
    if (a.delay.count() > 0) {
      // Answers early only when the client gives up (or the server stops).
      if (wait_readable(fd, wake_fd_, std::min(deadline_, Clock::now() + a.delay))) break;
    }
    // Comes after the delay, so a hang-up can be delayed too; the client gets no byte of an
    // answer.
    if (a.hang_up) break;
    std::string head = head_of(a);
    // With a body of 10 bytes and stall_after 4, the head declares 10 and 4 are sent; the worker
    // then holds the connection, dropping what comes in, until the client leaves or the server
    // ends.
    size_t sent = std::min(a.body.size(), a.stall_after.value_or(a.body.size()));
    if (!send_all(fd, head) || !send_all(fd, std::string_view(a.body).substr(0, sent))) break;
    if (a.stall_after) {
      while (wait_readable(fd, wake_fd_, deadline_) && in.fill(1)) in.take_all();
      break;
    }
    if (!a.declare_length) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  // Held until the descriptor is closed, so that the destructor can't shut down a number that has
  // already passed to something else.
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
  ::close(fd);
}

}  // namespace ferrolune::testing
