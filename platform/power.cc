/*
 * Takes one reading of sysfs and the desktop's profile service and boils it down to three flags.
 * power_now lists the folders, read_supply and read_zone turn each entry into plain strings, and
 * the judge functions decide from those strings alone. Nothing is kept between calls, so each call
 * reads everything again. An attribute that can't be read travels on as an empty string or an
 * empty optional, and the judges settle what that means.
 */
#include "platform/power.h"

#include <string_view>

#include "platform/folders.h"
#include "platform/sysfs.h"
#include "platform/system_bus.h"

namespace ferrolune::surroundings::sys {
namespace {

namespace fs = std::filesystem;

// A zone lists its trip points as trip_point_0_type, trip_point_0_temp, ...
// No real zone has more than a few dozen.
constexpr int kMaxTrips = 64;

// An unreadable scope arrives as an empty string and so counts as system-wide.
bool system_wide(const Supply& s) { return s.scope != "Device"; }

Supply read_supply(const fs::path& folder) {
  auto text = [&](std::string_view name) {
    return platform::sysfs_text(folder / name).value_or("");
  };
  // The order must follow the fields of Supply: all four are strings, so a swap would still
  // compile.
  return {text("type"), text("status"), text("online"), text("scope")};
}

Zone read_zone(const fs::path& folder) {
  Zone zone{platform::sysfs_text(folder / "mode"), platform::sysfs_text(folder / "temp"), {}};
  for (int i = 0; i < kMaxTrips; ++i) {
    std::string stem = "trip_point_" + std::to_string(i) + "_";
    auto type = platform::sysfs_text(folder / (stem + "type"));
    // The first index without a type ends the list; later numbers are not looked at.
    if (!type) break;
    zone.trips.emplace_back(*type, platform::sysfs_text(folder / (stem + "temp")).value_or(""));
  }
  return zone;
}

}  // namespace

bool judge_on_battery(const std::vector<Supply>& supplies) {
  bool discharging = false, external = false;
  for (const Supply& s : supplies) {
    if (!system_wide(s)) continue;
    if (s.type == "Battery") {
      discharging = discharging || s.status == "Discharging";
    } else if (s.online == "1") {
      // Any type but "Battery" counts here, an unreadable one included.
      external = true;
    }
  }
  // A battery that drains while a mains supply reads online "1" gives false.
  return discharging && !external;
}

bool judge_low_power(const std::optional<std::string>& platform_profile,
                     const std::optional<std::string>& chosen_profile) {
  // An empty optional equals no text, so an absent source doesn't count.
  return platform_profile == "low-power" || chosen_profile == "power-saver";
}

std::optional<std::string> chosen_power_profile() {
  // The service's current name first, then the one it had before.
  if (auto p = platform::bus_text({"org.freedesktop.UPower.PowerProfiles",
                                   "/org/freedesktop/UPower/PowerProfiles",
                                   "org.freedesktop.UPower.PowerProfiles", "ActiveProfile"})) {
    // Any value found here ends the search, even one other than "power-saver".
    return p;
  }
  return platform::bus_text({"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                             "net.hadess.PowerProfiles", "ActiveProfile"});
}

bool judge_hot(const Zone& zone) {
  // A zone without a mode passes as enabled, since an empty optional never equals "disabled".
  if (zone.mode == "disabled" || !zone.temp) return false;
  auto temp = platform::sysfs_number(*zone.temp);
  if (!temp) return false;
  for (const auto& [type, trip_text] : zone.trips) {
    if (type != "passive" && type != "hot" && type != "critical") continue;
    // With a passive trip at 90000, a temp of 90000 is already hot and 89999 is not.
    auto trip = platform::sysfs_number(trip_text);
    // Drivers write 0 or less for a trip point they leave unused.
    if (trip && *trip > 0 && *temp >= *trip) return true;
  }
  return false;
}

Power power_now(const PowerSources& sources) {
  const fs::path& sys_root = sources.sys;
  Power power;
  const fs::path supplies_folder = sys_root / "class" / "power_supply";
  std::vector<Supply> supplies;
  for (const std::string& name : platform::names_or_none(supplies_folder)) {
    supplies.push_back(read_supply(supplies_folder / name));
  }
  power.on_battery = judge_on_battery(supplies);
  power.low_power =
      judge_low_power(platform::sysfs_text(sys_root / "firmware" / "acpi" / "platform_profile"),
                      sources.chosen_profile ? sources.chosen_profile() : std::nullopt);
  const fs::path zones_folder = sys_root / "class" / "thermal";
  for (const std::string& name : platform::names_or_none(zones_folder)) {
    if (!name.starts_with("thermal_zone")) continue;
    // One hot zone is enough; a cooler one read later doesn't clear the flag.
    if (judge_hot(read_zone(zones_folder / name))) power.thermal_serious = true;
  }
  return power;
}

}  // namespace ferrolune::surroundings::sys
