// The account service from the command line: the app's sign-in and computer
// listing (JSON on standard input and output), sign-in at a terminal, the
// chooser of which computer to take over, two-step sign-in on and off, and
// the request for an e-mailed code.
//
// `api` is the `--cloud` value, the service's base address, used unchanged.
// JSON printed here is compact, one object a line, keys in byte order.
// Questions go to standard error, texts for people to standard output.
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/commands/table.h"
#include "core/store/cloud_session.h"

namespace ferrolune::main {

inline constexpr std::string_view kSignInFirst = "sign in first";

Result<void> sign_in(std::string_view api);
Result<void> computers(std::string_view api);
Result<void> request_code(std::string_view api, const std::optional<std::string>& email);
Result<void> two_step(const cli::cmd::TwoStepCommand& choice);

Result<store::cloud::Session> sign_in_interactively(std::string_view api);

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
