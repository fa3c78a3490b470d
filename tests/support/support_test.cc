// The crash harness and the byte-flipping helpers: a crash test is only as
// good as its word on how the child ended and which bytes were damaged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/support/corrupt.h"
#include "tests/support/crash.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::testing {
namespace {

using std::chrono::milliseconds;

// Each case sends 'x' first, so the read below proves that the work had begun before its ending is
// judged. The last three end by themselves, and must not be reported as killed although the
// harness is asked to kill them too.
TEST(CrashChild, TellsAKilledChildFromOneThatEndedByItself) {
  struct Case {
    const char* name;
    std::function<void(int)> work;
    bool killed;
    int exit_code = 0;
  };
  const Case cases[] = {
      {"works until killed",
       [](int fd) {
         send_report(fd, 'x');
         // pause() returns once a signal handler has run, so the loop keeps the child there until
         // the kill.
         for (;;) ::pause();
       },
       true},
      {"returns early", [](int fd) { send_report(fd, 'x'); }, false, 0},
      {"exits early",
       [](int fd) {
         send_report(fd, 'x');
         ::_exit(3);
       },
       false, 3},
      {"throws",
       [](int fd) {
         send_report(fd, 'x');
         // The exception must not escape into the test runner's copy in the child; the harness is
         // expected to turn it into exit code 127.
         throw std::runtime_error("x");
       },
       false, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrashChild child(c.work);
    ASSERT_EQ(child.report<char>(), 'x');
    if (!c.killed) {
      // Its end of the pipe closes when it ends, before any kill.
      EXPECT_EQ(child.report<char>(), std::nullopt);
    }
    Ending ending = child.kill_after();
    EXPECT_EQ(ending.killed(), c.killed) << ending;
    if (!c.killed) {
      EXPECT_EQ(ending.exit_code(), c.exit_code) << ending;
    }
  }
}

TEST(CrashChild, ReportsSentBeforeTheKillAreReadAfterIt) {
  CrashChild child([](int fd) {
    for (uint64_t i = 0; i < 3; ++i) send_report(fd, i);
    for (;;) ::pause();
  });
  ASSERT_EQ(child.report<uint64_t>(), 0u);
  // The 50 ms leave the child time to send 1 and 2, which nobody reads until it is dead. The pipe
  // keeps them, and the loop below ends at the closed end.
  EXPECT_TRUE(child.kill_after(milliseconds(50)).killed());
  std::vector<uint64_t> later;
  while (auto r = child.report<uint64_t>()) later.push_back(*r);
  EXPECT_EQ(later, (std::vector<uint64_t>{1, 2}));
}

TEST(CrashChild, AChildThatSendsNothingTimesOutInsteadOfHanging) {
  CrashChild child([](int) {
    for (;;) ::pause();
  });
  // The child still holds its end of the pipe, so an empty answer here can come from the time
  // limit alone.
  EXPECT_EQ(child.report<char>(milliseconds(50)), std::nullopt);
  EXPECT_TRUE(child.kill_after().killed());
}

TEST(RunInChild, ExitCodeIsWhatTheWorkReturns) {
  EXPECT_EQ(run_in_child([] { return 0; }).exit_code(), 0);
  EXPECT_EQ(run_in_child([] { return 42; }).exit_code(), 42);
}

TEST(Corrupt, FlipsOnlyTheMaskedBitsOfOneByte) {
  const Bytes good = {0x00, 0xff, 0x5a};
  // With no mask given the lowest bit flips: 0xff ^ 0x01 is 0xfe. Below, 0x5a ^ 0xf0 is 0xaa.
  EXPECT_EQ(flipped(good, 1), (Bytes{0x00, 0xfe, 0x5a}));
  EXPECT_EQ(flipped(good, 2, 0xf0), (Bytes{0x00, 0xff, 0xaa}));
  EXPECT_THROW(flipped(good, 3), std::out_of_range);

  std::vector<Bytes> seen;
  each_flipped(good, 0x80, [&](const Bytes& bad, size_t at) {
    EXPECT_EQ(bad, flipped(good, at, 0x80));
    seen.push_back(bad);
  });
  EXPECT_EQ(seen.size(), good.size());
}

TEST(Corrupt, FlipsAByteOfAFileInPlace) {
  TempDir dir;
  const auto file = dir / "f";
  std::ofstream(file, std::ios::binary) << "abc";
  // 'b' is 0x62, and 0x62 ^ 0x03 is 0x61, 'a'. Offset 3 below is one past the last byte.
  flip_in_file(file, 1, 0x03);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "aac");
  EXPECT_THROW(flip_in_file(file, 3), std::out_of_range);
  EXPECT_THROW(flip_in_file(dir / "missing", 0), std::runtime_error);
}

}  // namespace
}  // namespace ferrolune::testing
