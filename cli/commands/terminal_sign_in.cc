/*
 * Walks a person through sign-in by prompts and returns a session, trying the e-mailed code alone
 * before asking for a second step.
 */
#include "cli/commands/terminal_sign_in.h"

#include "cli/console/terminal.h"
#include "core/store/cloud_service.h"

namespace ferrolune::main {

using store::cloud::Session;

Result<Session> sign_in_interactively(std::string_view api) {
  std::string email = FL_TRY(prompt("Email: "));
  FL_CHECK(store::cloud::request_code(api, email));
  std::string code = FL_TRY(prompt("We sent you a code. Enter it: "));
  store::cloud::SignIn first = FL_TRY(Session::verify(api, email, code, std::nullopt));
  if (auto* session = std::get_if<Session>(&first)) return std::move(*session);
  std::string second = FL_TRY(prompt(kSecondQuestion));
  // An empty answer ends here, before a second verify request is made.
  if (second.empty()) {
    return fail(
        "this account has two-step sign-in on, and that step was left empty. Sign in from "
        "Terminal with `ferrolune recover --cloud {}`, which asks for it",
        api);
  }
  // The same e-mailed code goes along again, now with the second step; a result that still holds
  // no session is a refusal.
  store::cloud::SignIn again =
      FL_TRY(Session::verify(api, email, code, std::string_view(second)));
  if (auto* session = std::get_if<Session>(&again)) return std::move(*session);
  return fail("that second step wasn't accepted. Sign in again");
}

}  // namespace ferrolune::main
