// The program's own code run as a throwaway user in a child forked from the
// test program, at a pseudo-terminal, with its sync points (base/sync_point.h)
// armed from the test. Points live within one process and the shipped
// program takes no hook from outside, so a test that must hold the agent's
// threads where it needs them runs the agent this way.
//
// Every program forked this way runs the test program's executable: an
// agent forked so takes a front end forked so for this same program (its
// peer check goes by the executable's content), as the real agent takes the
// real front end. The real binary's front end is not taken by it.
//
// The points are armed over a socket pair: a thread of the child reads
// each request, arms the child's points and answers. Fork only while the
// test program runs no other thread. Thread-safety: one test thread drives
// each object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "tests/e2e/front_end.h"

namespace ferrolune::testing {

class ForkedProgram {
 public:
  // `ferrolune args...` in the child, its threads held at each point of
  // `held` from the start (until `release`): a point the program reaches
  // soon after it starts can't be armed in time from outside.
  ForkedProgram(const ThrowawayUser& user, std::vector<std::string> args,
                const std::vector<std::string>& held = {});
  ~ForkedProgram();
  ForkedProgram(const ForkedProgram&) = delete;
  ForkedProgram& operator=(const ForkedProgram&) = delete;

  Terminal& terminal() { return *terminal_; }
  pid_t pid() const { return terminal_->pid(); }
  int finish() { return terminal_->finish(); }

  // The child's threads that reach `name` from now on wait there until
  // `release`. False when the child didn't answer.
  bool hold(std::string_view name);
  bool release(std::string_view name);
  // Whether `name` was reached `times` times in the child (since it began
  // to arm points) before a generous limit passed.
  bool wait_until_reached(std::string_view name, uint64_t times = 1);

 private:
  bool ask(const std::string& request);

  platform::Fd points_;  // the test's end of the connection to the child
  std::unique_ptr<Terminal> terminal_;
};

}  // namespace ferrolune::testing
