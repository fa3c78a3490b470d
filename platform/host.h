// Facts about this machine and its boot session.
//
// The host id stands in for the hardware UUID; the boot id and the time since
// boot tell a restart or a clock that went back. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrolune::platform {

inline const std::filesystem::path kMachineIdFile = "/etc/machine-id";
inline const std::filesystem::path kBootIdFile = "/proc/sys/kernel/random/boot_id";

// The machine's id: the first line of the machine-id file, trimmed.
Result<std::string> host_id(const std::filesystem::path& file = kMachineIdFile);
// This boot session's id, different after every restart.
Result<std::string> boot_session_id(const std::filesystem::path& file = kBootIdFile);
// Time since boot, suspended time included.
Result<std::chrono::nanoseconds> uptime();

// This computer's name as people know it: the system host name (at most
// 256 bytes, read as UTF-8 with bad bytes replaced) with every trailing
// ".local" taken off; "this-mac" when the host name cannot be read. May be
// empty.
std::string host_name();
// The same rule on the bytes the system gave (up to the first NUL); none
// stands for a failed read.
std::string host_name_from(std::optional<std::string_view> raw);

}  // namespace ferrolune::platform
