// A gate in front of a real S3 server that can refuse the keys: while shut,
// every request gets the 403 "InvalidAccessKeyId" answer a provider gives
// for keys it no longer takes; while open, requests go through to the server
// behind it unchanged. s3rver takes one fixed key pair, so keys that stop
// working and then work again can't be had from it alone.
//
// It can also hold requests: those of one method whose target starts with a
// prefix wait at the gate until the test lets them through, so that work
// which needs storage stops part way for as long as the test looks at it,
// however fast the machine (the client's own time limits still run).
//
// Thread-safe: the gate is opened and shut from the test while the agent's
// requests go through on the server's threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/store/http_client.h"
#include "tests/support/scripted_server.h"

namespace ferrolune::testing {

class StorageGate {
 public:
  // Forwards to `behind` ("http://127.0.0.1:<port>").
  explicit StorageGate(std::string behind);
  // Lets every held request through first.
  ~StorageGate();
  StorageGate(const StorageGate&) = delete;
  StorageGate& operator=(const StorageGate&) = delete;

  // "http://127.0.0.1:<port>": the endpoint the backup is set up with.
  std::string endpoint() const { return server_.base_url(); }
  void shut() { shut_.store(true); }
  void open() { shut_.store(false); }
  // Requests refused so far.
  size_t refused() const { return refused_.load(); }

  // From now on, requests with `method` whose target (path and query, as
  // "/bucket/key") starts with `prefix` wait until `let_through`.
  void hold(std::string method, std::string prefix);
  void let_through();
  // Whether `n` requests are waiting at once within `limit`.
  bool wait_until_held(size_t n = 1,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  ScriptedAnswer pass_on(const RecordedRequest& request);
  void wait_if_held(const RecordedRequest& request);

  std::string behind_;
  store::http::Client client_;
  std::atomic<bool> shut_{false};
  std::atomic<size_t> refused_{0};
  mutable std::mutex hold_mutex_;
  mutable std::condition_variable hold_changed_;
  std::optional<std::pair<std::string, std::string>> holding_;  // method, prefix
  size_t held_ = 0;
  ScriptedServer server_;
};

}  // namespace ferrolune::testing
