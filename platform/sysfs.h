// Reading the small text attributes of sysfs and procfs ("1\n",
// "Discharging\n", "45000\n").
//
// `sysfs_text` reads one attribute without its trailing line end and blanks;
// none when it cannot be read or is longer than a page, which no attribute
// this program asks about is. `sysfs_number` reads a whole decimal number
// (an optional "-" and digits, nothing else); none otherwise.
//
// Thread-safety: no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ferrolune::platform {

std::optional<std::string> sysfs_text(const std::filesystem::path& file);
std::optional<int64_t> sysfs_number(std::string_view text);

}  // namespace ferrolune::platform
