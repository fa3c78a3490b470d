// s3rver, the S3 test server from npm (installed by scripts/setup from the
// committed lock file), run on a free loopback port over a fresh folder, so
// that the HTTP store can be tested against a real S3-compatible server.
//
// start() runs `node .../s3rver/bin/s3rver.js` in a process group of its own,
// reads the port it chose, and waits until it answers. The server and
// anything it started are stopped, by the group's id, when the object goes.
// Before starting one, unavailable() says whether node and the module are
// there, with the reason when they are not, so that tests can be skipped
// with a clear message instead of failing on a machine without them. Under
// CI=true, required() says so, and a missing s3rver fails the tests instead:
// a CI run must never pass by skipping the S3 contract.
//
// s3rver checks no V4 signature, writes uploads into place as they arrive
// (an upload cut short leaves part of an object, unlike S3) and knows no
// cold storage class; tests of those behaviours use the scripted server.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace ferrolune::testing {

class S3rver {
 public:
  // None when s3rver can run here; otherwise what is missing.
  static std::optional<std::string> unavailable();
  // The environment variable CI is "true": tests fail without s3rver.
  static bool required();
  // Starts a server holding these (empty) buckets; throws when it does not
  // come up.
  static std::unique_ptr<S3rver> start(const std::vector<std::string>& buckets);
  ~S3rver();
  S3rver(const S3rver&) = delete;
  S3rver& operator=(const S3rver&) = delete;

  // "http://127.0.0.1:<port>"
  std::string endpoint() const;
  // Stops the server where it stands (SIGSTOP to its group): connections
  // are still taken by the system, and nothing is answered until
  // answer_again() (SIGCONT). The hang of a real server that stops answering.
  void stop_answering() const;
  void answer_again() const;
  // Places an object of `size` zero bytes without sending them: a sparse
  // file in s3rver's own layout.
  void plant(const std::string& bucket, const std::string& key, uint64_t size) const;

 private:
  S3rver() = default;
  void launch(const std::vector<std::string>& buckets);
  uint16_t wait_for_port() const;
  void wait_until_answering() const;
  void stop();

  TempDir dir_{"ferrolune-s3rver"};
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace ferrolune::testing
