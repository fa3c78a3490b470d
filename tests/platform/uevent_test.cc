// Kernel device events: what reads as one, and a watch that looks when an
// event of its subsystems comes, passes over the others, and also looks by
// itself when none comes.
#include "platform/uevent.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/eventually.h"

namespace ferrolune::platform {
namespace {

using namespace std::string_literals;
using ferrolune::testing::eventually;

// Only borrows the bytes, so the string must outlive the view.
ByteView view(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The s suffix keeps the whole literal, NULs included. Built from a plain character pointer, the
// string would end at the first NUL, right after the header.
const std::string kPlugged =
    "change@/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC\0ACTION=change\0"
    "DEVPATH=/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC\0SUBSYSTEM=power_supply\0"
    "POWER_SUPPLY_ONLINE=1\0SEQNUM=4711\0"s;

TEST(Uevent, ReadsTheKernelsFormAndNothingElse) {
  // An event needs an action and a path around the @, then NUL-separated fields, among them
  // SUBSYSTEM. The final NUL may be missing, but text without any NUL has no fields. The
  // rebroadcast contains a complete kernel event after its own prefix and must still be refused,
  // since its header is not the kernel's.
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<Uevent> want;
  };
  const Uevent plugged{"change", "/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC", "power_supply"};
  const Case cases[] = {
      {"a supply's change", kPlugged, plugged},
      {"without the last NUL", kPlugged.substr(0, kPlugged.size() - 1), plugged},
      {"a thermal zone", "add@/devices/virtual/thermal/thermal_zone0\0SUBSYSTEM=thermal\0"s,
       Uevent{"add", "/devices/virtual/thermal/thermal_zone0", "thermal"}},
      {"the device manager's rebroadcast", "libudev\0\xfe\xed\xca\xfe"s + kPlugged, std::nullopt},
      {"no subsystem", "change@/devices/x\0ACTION=change\0"s, std::nullopt},
      {"no @ in the header", "change/devices/x\0SUBSYSTEM=power_supply\0"s, std::nullopt},
      {"no action", "@/devices/x\0SUBSYSTEM=power_supply\0"s, std::nullopt},
      {"no path", "change@\0SUBSYSTEM=power_supply\0"s, std::nullopt},
      {"no NUL at all", "change@/devices/x SUBSYSTEM=power_supply"s, std::nullopt},
      {"empty", ""s, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_uevent(view(c.bytes)), c.want) << c.what;
  }
}

// Sends each datagram to a fresh watch and stops it once all are read:
// how often it looked.
int looks_after(const std::vector<std::string>& datagrams) {
  int pair[2];
  // Datagram sockets keep message boundaries, so each send arrives as one event, as it would from
  // the kernel.
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  Fd ours(pair[0]);
  // The watch takes ownership of this descriptor below. The bare number is kept only to ask how
  // much is unread, which is valid until the watch is reset.
  const int theirs = pair[1];
  std::atomic<int> looks{0};
  // With an hour between looks of its own, the watch can only have looked because of a datagram.
  auto watch = UeventWatch::start(Fd(theirs), {{"power_supply", "thermal"}, std::chrono::hours(1)},
                                  [&] { ++looks; });
  if (!watch) return -1;
  for (const std::string& d : datagrams) {
    if (::send(ours.get(), d.data(), d.size(), 0) != static_cast<ssize_t>(d.size())) return -1;
  }
  // Once nothing waits, the last read is done; stopping lets the look that
  // follows it finish.
  bool read = eventually([&] {
    // FIONREAD gives 0 once no datagram is queued.
    int waiting = 0;
    return ::ioctl(theirs, FIONREAD, &waiting) == 0 && waiting == 0;
  });
  watch->reset();
  // Failures give -1, which no expected count can equal, so a broken setup never passes for "did
  // not look".
  return read ? looks.load() : -1;
}

TEST(UeventWatch, LooksOnEventsOfItsSubsystemsOnly) {
  const std::string block = "change@/devices/virtual/block/loop0\0SUBSYSTEM=block\0"s;
  const std::string zone = "change@/devices/virtual/thermal/thermal_zone0\0SUBSYSTEM=thermal\0"s;
  EXPECT_EQ(looks_after({block}), 0);
  // The prefix alone makes the difference: the same bytes without it cause a look in the next
  // check.
  EXPECT_EQ(looks_after({"libudev\0"s + kPlugged}), 0);
  EXPECT_EQ(looks_after({kPlugged}), 1);
  EXPECT_EQ(looks_after({zone}), 1);
}

// An empty Fd stands for having no event socket, which leaves the interval as the only reason to
// look. The count is a minimum because the watch goes on looking while the test polls.
TEST(UeventWatch, LooksByItselfWithoutEvents) {
  std::atomic<int> looks{0};
  auto watch = UeventWatch::start(Fd(), {{"power_supply"}, std::chrono::milliseconds(5)},
                                  [&] { ++looks; });
  ASSERT_TRUE(watch) << watch.error().full();
  EXPECT_TRUE(eventually([&] { return looks.load() >= 3; }));
}

TEST(UeventWatch, TheKernelsSocketOpensOrFailsCleanly) {
  auto socket = open_uevent_socket();
  // Whether the kernel grants the socket depends on where the test runs, so a refusal skips the
  // test and shows the error.
  if (!socket) GTEST_SKIP() << socket.error().full();
  EXPECT_TRUE(socket->ok());
}

}  // namespace
}  // namespace ferrolune::platform
