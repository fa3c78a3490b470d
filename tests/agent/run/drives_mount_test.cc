// A drive plugged in and taken out for real, in a mount namespace of the
// test's own (as root; skipped where mounting is refused): a disk image on
// a loop device, mounted under /media/<user>, reaches the agent through the
// mount table's change notice, is recorded and handed to the worker, and
// its removal is noticed. The device tree that says what the loop device is
// is the test's, so that it passes for a USB stick.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <iostream>

#include "agent/run/surroundings_watch.h"
#include "platform/user.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/private_mount.h"
#include "tests/support/shell.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;
using ferrolune::testing::eventually;
using ferrolune::testing::shell;

constexpr const char* kStick = "stick-uuid";

// sysfs and /dev as they would be for a USB stick with the numbers of
// `device`.
platform::DeviceRoots stick_roots(const fs::path& root, dev_t device) {
  const std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  const fs::path usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdz/sdz1";
  fs::create_directories(root / "sys/devices" / usb);
  std::ofstream(root / "sys/devices" / usb / "partition") << "1\n";
  std::ofstream(root / "sys/devices" / usb.parent_path() / "removable") << "0\n";
  fs::create_directories(root / "sys/dev/block");
  fs::create_symlink(fs::path("../../devices") / usb, root / "sys/dev/block" / numbers);
  fs::create_directories(root / "dev/disk/by-uuid");
  fs::create_symlink("../../sdz1", root / "dev/disk/by-uuid" / kStick);
  return {root / "sys", root / "dev"};
}

bool fails(const char* what) {
  std::cerr << what << "\n";
  return false;
}

class DrivesMount : public testing::AgentFixture {
 protected:
  // Runs in the child; none when a mount is refused.
  std::optional<bool> plug_in_and_out() {
    std::optional<std::string> user = platform::user_name();
    if (!user || ::mount("tmpfs", "/media", "tmpfs", 0, "size=1m") != 0) return std::nullopt;
    const fs::path at = fs::path("/media") / *user / "Stick";
    fs::create_directories(at);
    const fs::path image = dir / "stick.img";
    if (shell("truncate -s 8M '" + image.native() + "' && mkfs.ext4 -q '" + image.native() +
              "' 2>/dev/null").status != 0) {
      return std::nullopt;
    }
    ShellLoop loop(image);
    struct stat st {};
    if (loop.device.empty() || ::stat(loop.device.c_str(), &st) != 0) return std::nullopt;

    auto sources = std::make_shared<SurroundingsSources>();
    sources->power_events = []() -> Result<platform::Fd> { return fail("not here"); };
    sources->power_every = std::chrono::hours(1);
    sources->start_network = [](auto) -> Result<std::unique_ptr<surroundings::sys::NetworkWatch>> {
      return fail("not here");
    };
    sources->drives = volumes::sys::real_system();
    sources->drives.devices = stick_roots(dir / "fake", st.st_rdev);
    state->drives.update([](DrivesGroup& d) { d.choices = {{kStick, true}}; });
    auto running = watch_surroundings(state, sources);
    if (!running || !running->drives) return fails("no mount watch");

    if (::mount(loop.device.c_str(), at.c_str(), "ext4", 0, nullptr) != 0) return std::nullopt;
    auto here = [&] {
      auto records = state->drives.copy().state.records;
      return records.size() == 1 && records[0].id == kStick && records[0].here;
    };
    if (!eventually(here)) return fails("the drive never appeared");
    // Handed over and announced once the record is made.
    if (!eventually([&] { return state->drives_back.copy() == std::vector<fs::path>{at}; })) {
      return fails("not handed over");
    }
    if (!eventually([&] { return posts() == 1; })) return fails("not announced");
    if (::umount2(at.c_str(), 0) != 0) return fails("umount");
    if (!eventually([&] { return !here(); })) return fails("the removal went unnoticed");
    if (!eventually([&] { return posts() == 2; })) return fails("the removal not announced");
    return state->drives_back.copy().size() == 1;
  }

  // A loop device over the image, given back when it goes.
  struct ShellLoop {
    explicit ShellLoop(const fs::path& image) {
      auto made = shell("losetup -f --show '" + image.native() + "' 2>/dev/null");
      if (made.status == 0) device = made.out.substr(0, made.out.find('\n'));
    }
    ~ShellLoop() {
      if (!device.empty()) (void)shell("losetup -d '" + device + "' 2>/dev/null");
    }
    std::string device;
  };
};

TEST_F(DrivesMount, AStickPluggedInIsOfferedAndItsRemovalNoticed) {
  std::optional<bool> ok = ferrolune::testing::in_private_mounts([&] { return plug_in_and_out(); });
  if (!ok) GTEST_SKIP() << "this machine won't let the test mount";
  EXPECT_TRUE(*ok);
}

}  // namespace
}  // namespace ferrolune::daemon
