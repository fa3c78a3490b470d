// The computers on an account: the list as the app reads it, and the
// chooser of which one to take over (by the app's pick, or asked at the
// terminal when there is more than one). Questions go to standard error.
// Main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/json/json_value.h"
#include "core/store/cloud_session.h"

namespace ferrolune::main {

// The list as a JSON array, one object a computer.
Result<json::Value> computers_value(const std::vector<store::cloud::DeviceInfo>& list);

// `wanted` is only consulted with `machine` (the app chooses).
Result<store::cloud::DeviceInfo> choose_computer(const store::cloud::Session& session,
                                                 const std::optional<std::string>& wanted,
                                                 bool machine);
// The chooser's pick from a list, given the answer a person typed (asked
// only when the list has more than one computer).
Result<store::cloud::DeviceInfo> pick_computer(const std::vector<store::cloud::DeviceInfo>& list,
                                               const std::optional<std::string>& wanted,
                                               bool machine);
Result<size_t> chosen_number(std::string_view answer, size_t count);

}  // namespace ferrolune::main
