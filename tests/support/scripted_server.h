// A loopback HTTP/1.1 server that answers from a script, for the answers a
// real storage server won't give on demand: runs of 503, skewed dates, packed
// or oversized bodies, wrong ranges, endless listings, cold-storage answers,
// stalls.
//
// It listens on 127.0.0.1 on a port of its own choosing, serves each
// connection on a thread of its own (keep-alive included), records every
// request, and answers them in arrival order with the queued answers. A
// request that finds the queue empty goes to the responder, when one is set
// (a fake service that computes its answers); without one it gets 500 with
// the body "nothing queued", so a test that sends more than it scripted fails
// visibly. The server stops
// when the object goes, or by itself after `lifetime`, so a test that forgets
// it never hangs; the lifetime is far longer than any test runs, since a
// test of several commands on a loaded machine can take minutes and must not
// find the server gone. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ferrolune::testing {

using std::chrono::milliseconds;

struct ScriptedAnswer {
  uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sends a content-length; without one, the body ends when the connection
  // closes.
  bool declare_length = true;
  // Waits this long before sending anything.
  milliseconds delay{0};
  // Sends the head and this much of the body, then stalls until the client
  // gives up (none: the whole body).
  std::optional<size_t> stall_after;
  // Closes the connection without answering.
  bool hang_up = false;
  // Reads the request's head and nothing more, until the client gives up.
  bool stall_reading = false;

  static ScriptedAnswer text(uint16_t status, std::string body = {});
  // Closes the connection without answering.
  static ScriptedAnswer hanging_up();
  // An S3 error document with the code.
  static ScriptedAnswer s3_error(uint16_t status, std::string_view code);
  ScriptedAnswer&& with(std::string name, std::string value) &&;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  bool whole = false;  // the body arrived complete

  std::string header(std::string_view name) const;  // "" when absent
};

class ScriptedServer {
 public:
  explicit ScriptedServer(milliseconds lifetime = std::chrono::minutes(30));
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  void queue(ScriptedAnswer answer, size_t times = 1);
  // Answers what the queue does not; called on the connection's thread, so
  // it must be thread-safe.
  using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;
  void respond_with(Responder responder);
  std::vector<RecordedRequest> requests() const;
  // The requests once at least `n` have been recorded (a request is recorded
  // when its body has ended, whole or not), or after twenty seconds.
  std::vector<RecordedRequest> wait_for(size_t n) const;
  size_t queued() const;
  // Connections accepted so far.
  size_t connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  bool next_answer(ScriptedAnswer& out);
  ScriptedAnswer respond(const RecordedRequest& request);
  // Takes the next answer when it stalls reading the request.
  bool stalls_reading();
  void record(RecordedRequest r);

  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that ends every wait when the server stops
  uint16_t port_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> connections_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::deque<ScriptedAnswer> answers_;
  Responder responder_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace ferrolune::testing
