#include "tests/e2e/forked_program.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/sync_point.h"
#include "cli/entry/entry.h"
#include "tests/support/socket_peer.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

// Long enough for any machine: it only bounds a test that went wrong.
constexpr auto kReachLimit = 300s;

struct Ends {
  platform::Fd test, child;
};

Ends make_ends() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  return {platform::Fd(fds[0]), platform::Fd(fds[1])};
}

std::optional<std::string> read_line(int fd) {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// "verb name [times]" to what the child's points answer.
bool carry_out(SyncPoints& points, std::string_view request) {
  const size_t space = request.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view verb = request.substr(0, space);
  std::string_view name = request.substr(space + 1);
  if (verb == "hold") {
    points.hold(name);
    return true;
  }
  if (verb == "release") {
    points.release(name);
    return true;
  }
  if (verb != "reached") return false;
  const size_t last = name.rfind(' ');
  if (last == std::string_view::npos) return false;
  const uint64_t times = std::stoull(std::string(name.substr(last + 1)));
  return points.wait_until_reached(name.substr(0, last), times, kReachLimit);
}

// In the child: holds the points of `held` at once, then arms its points
// as the test asks, until the test's end closes; what it armed then goes
// and held threads go on.
void serve_points(int fd, const std::vector<std::string>& held) {
  auto points = std::make_unique<SyncPoints>();
  for (const std::string& name : held) points->hold(name);
  std::thread([fd, points = std::move(points)] {
    while (auto request = read_line(fd)) {
      send_text(fd, carry_out(*points, *request) ? "y\n" : "n\n");
    }
  }).detach();
}

int run_program(std::vector<std::string> args) {
  args.insert(args.begin(), "ferrolune");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return cli::run(argv);
}

}  // namespace

ForkedProgram::ForkedProgram(const ThrowawayUser& user, std::vector<std::string> args,
                             const std::vector<std::string>& held) {
  Ends ends = make_ends();
  terminal_ = std::make_unique<Terminal>(user, [&]() -> int {
    // Nothing of the test's stays open here: another child's terminal or
    // socket held by this one would hide that child's end.
    const int child = ends.child.get();
    (void)::close_range(3, static_cast<unsigned>(child) - 1, 0);
    (void)::close_range(static_cast<unsigned>(child) + 1, ~0u, 0);
    serve_points(child, held);
    return run_program(std::move(args));
  });
  points_ = std::move(ends.test);
}

ForkedProgram::~ForkedProgram() {
  // Ends the child before its points are let go, so that no held thread
  // goes on.
  terminal_.reset();
}

bool ForkedProgram::ask(const std::string& request) {
  // A child that is gone answers nothing: the read meets its end.
  send_text(points_.get(), request + "\n");
  auto answer = read_line(points_.get());
  return answer && *answer == "y";
}

bool ForkedProgram::hold(std::string_view name) { return ask("hold " + std::string(name)); }

bool ForkedProgram::release(std::string_view name) { return ask("release " + std::string(name)); }

bool ForkedProgram::wait_until_reached(std::string_view name, uint64_t times) {
  return ask("reached " + std::string(name) + " " + std::to_string(times));
}

}  // namespace ferrolune::testing
