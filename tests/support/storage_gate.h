// A gate in front of a real S3 server that can refuse the keys: while shut,
// every request gets the 403 "InvalidAccessKeyId" answer a provider gives
// for keys it no longer takes; while open, requests go through to the server
// behind it unchanged. s3rver takes one fixed key pair, so keys that stop
// working and then work again can't be had from it alone.
//
// Thread-safe: the gate is opened and shut from the test while the agent's
// requests go through on the server's threads.
#pragma once

#include <atomic>
#include <string>

#include "core/store/http_client.h"
#include "tests/support/scripted_server.h"

namespace ferrolune::testing {

class StorageGate {
 public:
  // Forwards to `behind` ("http://127.0.0.1:<port>").
  explicit StorageGate(std::string behind);

  // "http://127.0.0.1:<port>": the endpoint the backup is set up with.
  std::string endpoint() const { return server_.base_url(); }
  void shut() { shut_.store(true); }
  void open() { shut_.store(false); }
  // Requests refused so far.
  size_t refused() const { return refused_.load(); }

 private:
  ScriptedAnswer pass_on(const RecordedRequest& request);

  std::string behind_;
  store::http::Client client_;
  std::atomic<bool> shut_{false};
  std::atomic<size_t> refused_{0};
  ScriptedServer server_;
};

}  // namespace ferrolune::testing
