/*
 * Checks how battery, low-power and heat states are judged, first on values built in memory and
 * then on a small sysfs tree written to a temporary folder. The judge functions take what was read
 * as plain text, so the tables can cover odd and absent values directly. The last test runs the
 * whole path through power_now, which reads the tree afresh on each call and combines the three
 * answers with the profile supplied by a callback.
 */
#include "platform/power.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace ferrolune::surroundings::sys {
namespace {

namespace fs = std::filesystem;

TEST(Power, OnBatteryOnlyWhileASystemBatteryDischargesWithoutOtherSupply) {
  // The values are type, status, online flag and scope, as text. An empty scope counts as the
  // computer's own, which is why mains_on overrules a discharging battery while mouse_dock, marked
  // "Device", does not.
  const Supply discharging{"Battery", "Discharging", "", "System"};
  const Supply charging{"Battery", "Charging", "", ""};
  const Supply mains_on{"Mains", "", "1", ""};
  const Supply mains_off{"Mains", "", "0", ""};
  const Supply usb_on{"USB", "", "1", ""};
  const Supply mouse{"Battery", "Discharging", "", "Device"};
  const Supply mouse_dock{"Mains", "", "1", "Device"};
  struct Case {
    const char* name;
    std::vector<Supply> supplies;
    bool on_battery;
  } cases[] = {
      {"no supplies (a desktop)", {}, false},
      {"battery discharging", {discharging, mains_off}, true},
      {"battery discharging, mains online", {discharging, mains_on}, false},
      {"battery discharging, USB-C power online", {discharging, usb_on}, false},
      {"battery charging", {charging, mains_off}, false},
      {"only a mouse battery discharging", {mouse, mains_off}, false},
      {"a peripheral's dock is no mains", {discharging, mouse_dock}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(judge_on_battery(c.supplies), c.on_battery) << c.name;
}

TEST(Power, LowPowerFromThePlatformProfileOrTheChosenProfile) {
  using P = std::optional<std::string>;
  // Either source is enough to report low power, and an absent one is no objection. Only the
  // saving profiles count: "quiet" sounds frugal but is not low power.
  struct Case {
    P platform, chosen;
    bool low;
  } cases[] = {
      {"low-power", std::nullopt, true},   {"balanced", "power-saver", true},
      {std::nullopt, "power-saver", true}, {"balanced", "balanced", false},
      {"quiet", "performance", false},     {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_low_power(c.platform, c.chosen), c.low)
        << c.platform.value_or("-") << " " << c.chosen.value_or("-");
  }
}

TEST(Power, HotAtOrAbovePassiveHotOrCriticalTrips) {
  using Trips = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    // A zone holds its mode, its temperature and its trips as type and temperature pairs, in
    // thousandths of a degree Celsius: "85000" is 85 degrees. An absent mode counts as switched
    // on. A value must be a number to its last character, so "85000x" is no trip at all rather
    // than one at 85 degrees.
    Zone zone;
    bool hot;
  } cases[] = {
      {"below every trip",
       {std::nullopt, "45000", Trips{{"passive", "85000"}, {"critical", "105000"}}},
       false},
      {"at the passive trip", {std::nullopt, "85000", Trips{{"passive", "85000"}}}, true},
      {"above the hot trip", {"enabled", "99000", Trips{{"hot", "95000"}}}, true},
      {"above an active trip only (a fan starts)",
       {std::nullopt, "60000", Trips{{"active", "50000"}}},
       false},
      {"a zone switched off", {"disabled", "99000", Trips{{"critical", "95000"}}}, false},
      {"an unused trip at 0", {std::nullopt, "30000", Trips{{"passive", "0"}}}, false},
      {"a temperature that is no number", {std::nullopt, "warm", Trips{{"passive", "1"}}}, false},
      {"a trip that is no number", {std::nullopt, "90000", Trips{{"passive", "85000x"}}}, false},
      {"no temperature", {std::nullopt, std::nullopt, Trips{{"passive", "1"}}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(judge_hot(c.zone), c.hot) << c.name;
}

// Ends each value with a newline as sysfs does, so the reader has to strip it before "Discharging"
// or "low-power" can match.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

TEST(Power, ReadsASysfsTree) {
  testing::TempDir sys;
  PowerSources sources{sys.path(), [] { return std::nullopt; }};
  EXPECT_EQ(power_now(sources), Power{});  // nothing there: plugged in, cool

  write(sys / "class/power_supply/BAT0/type", "Battery");
  write(sys / "class/power_supply/BAT0/status", "Discharging");
  write(sys / "class/power_supply/AC/type", "Mains");
  write(sys / "class/power_supply/AC/online", "0");
  write(sys / "firmware/acpi/platform_profile", "low-power");
  write(sys / "class/thermal/thermal_zone0/temp", "40000");
  write(sys / "class/thermal/thermal_zone0/trip_point_0_type", "passive");
  write(sys / "class/thermal/thermal_zone0/trip_point_0_temp", "90000");
  // Cooling devices share the folder with the thermal zones but have no temperature, and this one
  // must not upset the reading.
  write(sys / "class/thermal/cooling_device0/type", "Processor");
  // The flags are on battery, low power and hot. Zone 0 stands at 40 degrees, well below its
  // passive trip at 90.
  EXPECT_EQ(power_now(sources), (Power{true, true, false}));

  // At 97 degrees this zone is past both its trips, but only the hot one at 96 counts. It is the
  // second trip of the second zone, so a reader that stopped at the first of either would miss it.
  write(sys / "class/thermal/thermal_zone1/temp", "97000");
  write(sys / "class/thermal/thermal_zone1/trip_point_0_type", "active");
  write(sys / "class/thermal/thermal_zone1/trip_point_0_temp", "50000");
  write(sys / "class/thermal/thermal_zone1/trip_point_1_type", "hot");
  write(sys / "class/thermal/thermal_zone1/trip_point_1_temp", "96000");
  // The battery still says "Discharging"; the mains coming online is enough to end battery state.
  write(sys / "class/power_supply/AC/online", "1");
  write(sys / "firmware/acpi/platform_profile", "balanced");
  // With the platform profile now balanced, low power can only come from this callback.
  sources.chosen_profile = [] { return std::optional<std::string>("power-saver"); };
  EXPECT_EQ(power_now(sources), (Power{false, true, true}));
}

}  // namespace
}  // namespace ferrolune::surroundings::sys
