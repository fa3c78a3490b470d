// `ferrolune sign-in --cloud URL` (hidden): for the app, finishing a sign-in
// with the account service. Reads the answers as JSON on standard input and
// prints what's next as JSON: the session and the account's computers, or
// that a second step is needed.
//
// `api` is the `--cloud` value, the service's base address, used unchanged.
// JSON printed here is compact, one object a line, keys in byte order.
// Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/commands/command.h"

namespace ferrolune::main {

inline constexpr std::string_view kSignInFirst = "sign in first";

Result<void> sign_in(std::string_view api);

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
