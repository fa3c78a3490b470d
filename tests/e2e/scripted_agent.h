// A stand-in for the background agent of a throwaway user: it listens on
// the control socket of the user's home and answers each request line with
// what the test scripts, so that the front end's handling of the agent's
// replies can be driven end to end without the agent itself.
//
// Every connection gets a thread of its own (the front end may ask about
// the status while another request of it waits). The requests are recorded
// in order of arrival. Thread-safe; the destructor stops listening and
// waits for the connections it took to end.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json_value.h"
#include "tests/support/throwaway_user.h"

#include <gtest/gtest.h>

namespace ferrolune::testing {

class ScriptedAgent {
 public:
  // The reply line (without its newline) to a request; none hangs up
  // without a word.
  using Script = std::function<std::optional<std::string>(const json::Value& request)>;

  // Binds the socket in the user's state folder and hands the folder (and
  // the rest of the home) over to the user.
  ScriptedAgent(const ThrowawayUser& user, Script script);
  // Answers every request with the one reply line `reply`.
  ScriptedAgent(const ThrowawayUser& user, std::string reply);
  ~ScriptedAgent();
  ScriptedAgent(const ScriptedAgent&) = delete;
  ScriptedAgent& operator=(const ScriptedAgent&) = delete;

  std::vector<json::Value> requests() const;
  // The same as compact lines with sorted keys, as the front end sends them.
  std::vector<std::string> request_lines() const;
  // The same less the looks a command takes while it waits, as many as its
  // wait lasts: status requests (its waiting notice, every half second) and
  // restore_status ones (a restore's progress line, once it shows).
  std::vector<std::string> asked() const;
  // The requests of one command word, in order.
  std::vector<json::Value> requests_of(const std::string& cmd) const;

 private:
  void serve(int fd);

  Script script_;
  int listener_ = -1;
  mutable std::mutex mutex_;
  std::vector<json::Value> requests_;
  std::vector<std::thread> connections_;
  std::thread accepting_;
};

// One command run from a script against an agent that answers `reply` to
// its request (and that nothing waits to a status request).
struct ReplyCase {
  std::vector<std::string> args;
  std::string reply;
  std::string request;  // the one request expected, besides status ones
  int status;
  std::string out;
  std::string err;  // only its beginning when it is "Error: "
};
void expect_reply_case(const ThrowawayUser& user, const ReplyCase& c);

}  // namespace ferrolune::testing
