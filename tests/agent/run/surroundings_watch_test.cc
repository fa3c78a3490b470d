// The agent's power and heat as they change, from a sysfs tree of the
// test's own: a switch to battery paces uploads and narrows the next pass to
// 2 walking threads and 1 uploader, a zone past its trip point holds
// backups, each change announced once, also when only the periodic look
// notices it; and the sources start at most once in a process.
#include "agent/run/surroundings_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <string>

#include "agent/run/worker.h"
#include "agent/state/hold.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/support/eventually.h"

namespace ferrolune::daemon {
namespace {

using namespace std::string_literals;
using ferrolune::testing::eventually;
namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

class Surroundings : public testing::AgentFixture {
 protected:
  Surroundings() {
    plug_in(true);
    temperature(40000);
    write(sys / "class/thermal/thermal_zone0/trip_point_0_type", "passive");
    write(sys / "class/thermal/thermal_zone0/trip_point_0_temp", "90000");
  }

  // The supply first, so that a reading between the two writes already
  // sees what the second one makes sure of.
  void plug_in(bool mains) {
    write(sys / "class/power_supply/AC/type", "Mains");
    write(sys / "class/power_supply/AC/online", mains ? "1" : "0");
    write(sys / "class/power_supply/BAT0/type", "Battery");
    write(sys / "class/power_supply/BAT0/status", mains ? "Charging" : "Discharging");
  }
  void temperature(int millidegrees) {
    write(sys / "class/thermal/thermal_zone0/temp", std::to_string(millidegrees));
  }

  // Sources over the test's tree, with power events from `events` (none:
  // refused) and no network or drives.
  std::shared_ptr<SurroundingsSources> sources(int events, std::chrono::milliseconds every) {
    auto s = std::make_shared<SurroundingsSources>();
    s->power.sys = sys;
    s->power.chosen_profile = [] { return std::nullopt; };
    s->power_events = [events]() -> Result<platform::Fd> {
      if (events < 0) return fail("refused");
      return platform::Fd(events);
    };
    s->power_every = every;
    s->start_network = [this](auto) -> Result<std::unique_ptr<surroundings::sys::NetworkWatch>> {
      ++network_starts;
      return fail("no network here");
    };
    s->drives.mount_table = dir / "no-mounts";
    return s;
  }

  void send(const std::string& event) {
    ASSERT_EQ(::send(ours.get(), event.data(), event.size(), 0),
              static_cast<ssize_t>(event.size()));
  }
  bool held() { return !state->backup_control->running(); }

  const fs::path sys = dir / "sys";
  platform::Fd ours;
  std::atomic<int> network_starts{0};
};

const std::string kSupply =
    "change@/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC\0SUBSYSTEM=power_supply\0"s;
const std::string kZone = "change@/devices/virtual/thermal/thermal_zone0\0SUBSYSTEM=thermal\0"s;

TEST_F(Surroundings, BatteryAndHeatAreAnnouncedOncePerChange) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  ours = platform::Fd(pair[0]);
  auto running = watch_surroundings(state, sources(pair[1], std::chrono::hours(1)));
  ASSERT_TRUE(running) << running.error().full();
  EXPECT_TRUE(state->power_watched);
  EXPECT_EQ(posts(), 0u);

  plug_in(false);
  send(kSupply);
  ASSERT_TRUE(eventually([&] { return state->backup_control->upload_limit() == kBatteryCap; }));
  EXPECT_TRUE(state->conditions.copy().on_battery);
  EXPECT_FALSE(held());
  EXPECT_TRUE(eventually([&] { return posts() == 1; }));

  // The same reading again, then a hot zone: read in that order, so the
  // repeat has been passed over once the heat holds.
  send(kSupply);
  temperature(95000);
  send(kZone);
  ASSERT_TRUE(eventually([&] { return held(); }));
  EXPECT_EQ(state->announced_hold.copy(), "hot");
  EXPECT_EQ(posts(), 2u);

  // Cool again, then on mains again: one announcement each.
  temperature(40000);
  send(kZone);
  ASSERT_TRUE(eventually([&] { return !held(); }));
  EXPECT_EQ(posts(), 3u);
  EXPECT_EQ(state->backup_control->upload_limit(), kBatteryCap);
  plug_in(true);
  send(kSupply);
  ASSERT_TRUE(eventually([&] { return state->backup_control->upload_limit() == 0; }));
  EXPECT_TRUE(eventually([&] { return posts() == 4; }));
}

TEST_F(Surroundings, WithoutEventsThePeriodicLookNoticesHeat) {
  auto running = watch_surroundings(state, sources(-1, std::chrono::milliseconds(5)));
  ASSERT_TRUE(running) << running.error().full();
  temperature(95000);
  ASSERT_TRUE(eventually([&] { return held(); }));
  EXPECT_EQ(state->announced_hold.copy(), "hot");
  temperature(40000);
  ASSERT_TRUE(eventually([&] { return !held(); }));
  EXPECT_EQ(posts(), 2u);
}

// What the tree says reaches the next pass's configuration.
TEST_F(Surroundings, OnBatteryOrLowPowerThePassWalksOnTwoThreadsAndUploadsOnOne) {
  struct Case {
    const char* name;
    bool battery;
    std::optional<std::string> profile;
    std::optional<size_t> threads;  // the settings'
    uint64_t walkers, uploaders;
  };
  const Case cases[] = {
      {"mains, default threads", false, std::nullopt, std::nullopt, 4, 3},
      {"mains, 8 threads", false, std::nullopt, 8, 8, 3},
      {"battery, 8 threads", true, std::nullopt, 8, 2, 1},
      {"battery, default threads", true, std::nullopt, std::nullopt, 2, 1},
      {"battery, 1 thread", true, std::nullopt, 1, 1, 1},
      {"power saver on mains", false, "power-saver", 8, 2, 1},
  };
  fs::create_directories(dir / "home/docs");
  config::Config settings;
  settings.store = config::LocalStore{dir / "store", false};
  settings.host = "test";
  settings.sources = {dir / "home/docs"};
  settings.only_sources = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plug_in(!c.battery);
    surroundings::sys::PowerSources power{.sys = sys, .chosen_profile = [&] { return c.profile; }};
    read_power(*state, power);
    settings.threads = c.threads;
    std::optional<std::pair<uint64_t, uint64_t>> seen;  // walkers, uploaders
    WorkerSeams seams = default_seams();
    seams.run_pass = [&](repo::Repo&, const backup::BackupConfig& pass, control::Control&,
                         backup::Progress&) -> Result<repo::Snapshot> {
      seen.emplace(pass.threads, pass.uploaders);
      return fail("not run here");
    };
    (void)run_agent_pass(*state, settings, Turn{}, seams);
    EXPECT_EQ(seen, std::make_pair(c.walkers, c.uploaders));
  }
}

// The cells are the process's: this holds for a process that starts them
// here first, as each test runs in a process of its own.
TEST_F(Surroundings, TheNetworkAndDriveWatchesStartOnceInAProcess) {
  auto with_mounts = [&] {
    auto s = sources(-1, std::chrono::hours(1));
    s->drives.mount_table = std::string(platform::kMountTable);
    return s;
  };
  auto first = watch_surroundings(state, with_mounts());
  auto second = watch_surroundings(state, with_mounts());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(network_starts.load(), 1);
  EXPECT_NE(first->drives, nullptr);
  EXPECT_EQ(second->network, nullptr);
  EXPECT_EQ(second->drives, nullptr);
}

}  // namespace
}  // namespace ferrolune::daemon
