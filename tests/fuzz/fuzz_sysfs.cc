// Arbitrary bytes read as the texts of a thermal zone and of power supplies
// (fields split at newlines): judging never fails, and a zone is only hot
// with a temperature and a trip point that read as numbers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/lines.h"
#include "platform/power.h"
#include "platform/sysfs.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrolune::surroundings::sys;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> fields = ferrolune::lines::split(text);
  Zone zone;
  if (!fields.empty()) zone.temp = std::string(fields[0]);
  bool any_number_trip = false;
  for (size_t i = 1; i + 1 < fields.size(); i += 2) {
    zone.trips.emplace_back(std::string(fields[i]), std::string(fields[i + 1]));
    any_number_trip = any_number_trip || ferrolune::platform::sysfs_number(fields[i + 1]);
  }
  if (judge_hot(zone)) {
    ferrolune::fuzz::check(zone.temp && ferrolune::platform::sysfs_number(*zone.temp));
    ferrolune::fuzz::check(any_number_trip);
  }
  std::vector<Supply> supplies;
  for (size_t i = 0; i + 3 < fields.size(); i += 4) {
    supplies.push_back({std::string(fields[i]), std::string(fields[i + 1]),
                        std::string(fields[i + 2]), std::string(fields[i + 3])});
  }
  (void)judge_on_battery(supplies);
  (void)judge_low_power(fields.empty() ? std::nullopt : std::optional<std::string>(fields[0]),
                        std::nullopt);
  return 0;
}
