// Power and heat: whether this computer runs on battery, in a low-power
// profile, or hot, read from sysfs.
//
// On battery: some battery of the system (not of a mouse or keyboard, whose
// scope is "Device") is discharging while no mains, USB or other supply is
// online. Low power: the firmware's platform profile is "low-power", or
// the desktop's power-profile service has "power-saver" chosen.
// Hot: a thermal zone that is enabled stands at or above one of its
// passive, hot or critical trip points, where the system itself starts to
// slow down.
// The judging functions take the texts as read, so fixtures and the fuzzer
// feed them directly; `power_now` reads them from `PowerSources` (the real
// ones, or a test's tree and profile). Never fails: what cannot be read
// counts as absent.
//
// Thread-safety: no state.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrolune::surroundings {

struct Power {
  bool on_battery = false;
  bool low_power = false;
  bool thermal_serious = false;
  bool operator==(const Power&) const = default;
};

namespace sys {

// The attributes of one supply under class/power_supply; absent ones empty.
struct Supply {
  std::string type;    // "Battery", "Mains", "USB", "UPS"
  std::string status;  // "Charging", "Discharging", "Full", "Not charging"
  std::string online;  // "1" when it supplies power now
  std::string scope;   // "Device" for a peripheral's own battery
};

// One zone under class/thermal: its temperature and trip points, in
// millidegrees Celsius as the kernel writes them.
struct Zone {
  std::optional<std::string> mode;  // "enabled" or "disabled"; absent: enabled
  std::optional<std::string> temp;
  std::vector<std::pair<std::string, std::string>> trips;  // (type, temp)
};

bool judge_on_battery(const std::vector<Supply>& supplies);
bool judge_low_power(const std::optional<std::string>& platform_profile,
                     const std::optional<std::string>& chosen_profile);
bool judge_hot(const Zone& zone);

// The power-profile service's chosen profile ("power-saver", "balanced",
// "performance"), or none where no such service runs.
std::optional<std::string> chosen_power_profile();

struct PowerSources {
  std::filesystem::path sys = "/sys";
  std::function<std::optional<std::string>()> chosen_profile = chosen_power_profile;
};

Power power_now(const PowerSources& sources = {});

}  // namespace sys
}  // namespace ferrolune::surroundings
