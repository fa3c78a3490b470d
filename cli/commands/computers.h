// `ferrolune computers --cloud URL` (hidden): for the app, the computers on
// an account. The work is the account service's, in sign_in.cc.
#pragma once

#include "cli/commands/command.h"
#include "cli/commands/sign_in.h"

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
