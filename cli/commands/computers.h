// `ferrolune computers --cloud URL` (hidden): for the app, the computers on
// an account, from the session of a `sign-in` on standard input, printed as
// compact JSON. `api` is the `--cloud` value, used unchanged. Main thread
// only.
#pragma once

#include <string_view>

#include "cli/commands/command.h"

namespace ferrolune::main {

Result<void> computers(std::string_view api);

}  // namespace ferrolune::main

namespace ferrolune::cli::cmd {

struct Computers {
  std::string cloud;

  static CommandDecl decl() {
    return hidden(declare("computers", "Computers",
                          "For the app: the computers on an account, from a `sign-in` session on "
                          "stdin, as JSON",
                          {cloud_option(kRequired)}));
  }
  static Result<Computers> read(const Reader& r) {
    return Computers{FL_TRY(r.required<std::string>("cloud"))};
  }
  bool app_only() const { return false; }
  Result<void> run(const Gate&) const { return main::computers(cloud); }
};

}  // namespace ferrolune::cli::cmd
