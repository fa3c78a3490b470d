// `ferrolune request-code --cloud URL [--email ADDRESS]`: e-mail a sign-in
// code. Without `--email` the address is read from standard input. `api`
// is the `--cloud` value, used unchanged. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/command.h"

namespace ferrolune::main {

Result<void> request_code(std::string_view api, const std::optional<std::string>& email);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct RequestCode {
  std::string cloud;
  std::optional<std::string> email;

  static CommandDecl decl() {
    return declare("request-code", "RequestCode", "Email a sign-in code",
                   {cloud_option(kRequired),
                    option("email", kText, kOptional,
                           "Read from stdin without this, which is how the app sends it")});
  }
  static Result<RequestCode> read(const Reader& r) {
    return RequestCode{FL_TRY(r.required<std::string>("cloud")), r.optional<std::string>("email")};
  }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::request_code(cloud, email); }
};

}  // namespace ferrolune::cli::cmd
