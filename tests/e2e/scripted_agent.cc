/*
 * Plays the agent's end of the control socket inside the test process. An accepting thread hands
 * each connection to a thread running `serve`, which reads one line, records it, asks the script
 * and sends back at most one reply line before closing. `mutex_` guards the recorded requests and
 * the list of connection threads, but isn't held while the script runs, so a script may be called
 * from several threads at once.
 */
#include "tests/e2e/scripted_agent.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/state/state_folder.h"
#include "tests/e2e/front_end.h"

namespace ferrolune::testing {

namespace fs = std::filesystem;

ScriptedAgent::ScriptedAgent(const ThrowawayUser& user, Script script)
    : script_(std::move(script)) {
  fs::path socket = config::socket_path(user.home()).value();
  fs::create_directories(socket.parent_path());
  // A socket file left at this path would make binding to it fail.
  fs::remove(socket);
  listener_ = listen_for_anyone(socket);
  if (listener_ < 0) throw std::runtime_error("can't listen at " + socket.string());
  give_home_to(user);  // the socket too: connecting needs write permission on it
  accepting_ = std::thread([this] {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;  // shut down
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

ScriptedAgent::ScriptedAgent(const ThrowawayUser& user, std::string reply)
    : ScriptedAgent(user, [reply = std::move(reply)](const json::Value&) { return reply; }) {}

ScriptedAgent::~ScriptedAgent() {
  ::shutdown(listener_, SHUT_RDWR);
  // The shutdown makes the blocked accept fail, which ends this thread; only then is the
  // descriptor closed, and no more connections can be added.
  accepting_.join();
  ::close(listener_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // Joined outside the lock, since `serve` needs it to record its request.
    connections.swap(connections_);
  }
  for (std::thread& t : connections) t.join();
}

void ScriptedAgent::serve(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  Result<json::Value> parsed = json::parse(line);
  // A line that isn't JSON is kept as a JSON string of its raw text, so tests still see it.
  json::Value request = parsed ? std::move(*parsed) : json::Value(line);
  {
    std::lock_guard lock(mutex_);
    // Recorded before replying, so whoever has the reply finds its request here.
    requests_.push_back(request);
  }
  if (std::optional<std::string> reply = script_(request)) {
    std::string text = *reply + "\n";
    size_t sent = 0;
    while (sent < text.size()) {
      // May send only part of the text, hence the loop; if the peer has hung up, MSG_NOSIGNAL
      // gives an error instead of a SIGPIPE.
      ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

std::vector<json::Value> ScriptedAgent::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> ScriptedAgent::request_lines() const {
  std::vector<std::string> lines;
  for (const json::Value& r : requests()) lines.push_back(json::write_compact(r));
  return lines;
}

std::vector<std::string> ScriptedAgent::asked() const {
  std::vector<std::string> lines;
  for (const json::Value& r : requests()) {
    // Requests that aren't objects get an empty command, and so are kept.
    const std::string cmd = r.is_object() ? r.value("cmd", "") : "";
    if (cmd != "status" && cmd != "restore_status") lines.push_back(json::write_compact(r));
  }
  return lines;
}

std::vector<json::Value> ScriptedAgent::requests_of(const std::string& cmd) const {
  std::vector<json::Value> out;
  for (const json::Value& r : requests()) {
    if (r.is_object() && r.value("cmd", "") == cmd) out.push_back(r);
  }
  return out;
}

void expect_reply_case(const ThrowawayUser& user, const ReplyCase& c) {
  ScriptedAgent agent(user, [&](const json::Value& request) {
    return request.value("cmd", "") == "status" ? R"({"queued":false,"state":"idle"})" : c.reply;
  });
  RunResult r = run_with_input(user, c.args, "");
  EXPECT_EQ(r.status, c.status) << c.reply << "\n" << r.err;
  EXPECT_EQ(r.out, c.out) << c.reply;
  if (c.err == "Error: ") {
    // Searching backwards from position 0 matches only at the very start.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  } else {
    EXPECT_EQ(r.err, c.err) << c.reply;
  }
  EXPECT_EQ(agent.asked(), std::vector<std::string>{c.request}) << c.reply;
}

}  // namespace ferrolune::testing
