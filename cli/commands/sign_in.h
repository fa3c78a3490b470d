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
#include "cli/commands/command.h"
#include "core/store/cloud_session.h"

namespace ferrolune::main {

inline constexpr std::string_view kSignInFirst = "sign in first";

Result<void> sign_in(std::string_view api);
Result<void> computers(std::string_view api);
Result<void> request_code(std::string_view api, const std::optional<std::string>& email);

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

namespace ferrolune::cli::cmd {

struct SignIn {
  std::string cloud;

  static CommandDecl decl() {
    return hidden(declare("sign-in", "SignIn",
                          "For the app: finish signing in. Reads JSON on stdin and says what's "
                          "next as JSON",
                          {cloud_option(kRequired)}));
  }
  static Result<SignIn> read(const Reader& r) {
    return SignIn{FL_TRY(r.required<std::string>("cloud"))};
  }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::sign_in(cloud); }
};

}  // namespace ferrolune::cli::cmd
