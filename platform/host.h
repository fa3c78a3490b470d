// Facts about this machine and its boot session.
//
// The host id stands in for the hardware UUID; the boot id and the time since
// boot tell a restart or a clock that went back. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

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

// This computer's name as people know it: the system host name (read as
// UTF-8, bad bytes replaced) without a trailing ".local"; "this-mac" when
// the host name cannot be read.
std::string host_name();
// The same rule on a raw host name; none stands for a failed read.
std::string host_name_from(const char* raw);

}  // namespace ferrolune::platform
