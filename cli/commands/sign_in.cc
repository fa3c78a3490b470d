/*
 * Checks the answers on standard input with the account service and prints what follows. A session
 * goes out with the account's computers, or null in their place when the listing fails. Without a
 * session, a second step is asked for, unless a second code was already given: then the command
 * fails.
 */
#include "cli/commands/sign_in.h"

#include "cli/commands/account_computers.h"
#include "cli/commands/print_json.h"
#include "core/records/frontend_input.h"

namespace ferrolune::main {

namespace {

using store::cloud::Session;

}  // namespace

Result<void> sign_in(std::string_view api) {
  records::SignInAnswers answers = FL_TRY(records::read_sign_in_answers(0));
  // Views text owned by `answers`, which has to outlive the `verify` call.
  std::optional<std::string_view> second;
  if (answers.second) second = *answers.second;
  store::cloud::SignIn result =
      FL_TRY(Session::verify(api, answers.email, answers.code, second));
  if (auto* session = std::get_if<Session>(&result)) {
    json::Value out = json::Value::object();
    out["session"] = session->token();
    out["computers"] = nullptr;
    // A failed listing costs only the list: the app can ask again.
    if (auto list = session->devices()) {
      out["computers"] = FL_TRY(computers_value(*list));
    }
    print_json(out);
    return {};
  }
  if (answers.second) {
    return fail("that code wasn't accepted. Try the next one from your authenticator app");
  }
  print_json(json::Value{{"second_step", true}});
  return {};
}

}  // namespace ferrolune::main
