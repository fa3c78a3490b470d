/*
 * Signs in to the account named in the settings, then either ends the second step or sets one up.
 * Turning it on has a fixed order: the session starts the step and gives a secret and a link, the
 * person adds one of them to an app, and a code from that app confirms it and brings back the
 * recovery codes.
 */
#include "cli/commands/two_step.h"

#include <fmt/format.h>

#include "cli/commands/terminal_sign_in.h"
#include "cli/console/output.h"
#include "cli/console/terminal.h"
#include "core/state/loader.h"

namespace ferrolune::main {

using cli::print;

namespace {

using store::cloud::Session;

}  // namespace

Result<void> two_step(const cli::cmd::TwoStepCommand& choice) {
  config::Config settings = FL_TRY(config::load_unchecked());
  // Points into `settings`, which must outlive it. Checking it before sign-in means a backup
  // without an account fails with no question asked.
  const auto* cloud = std::get_if<config::CloudStore>(&settings.store);
  if (!cloud) {
    return fail("this backup doesn't use a Ferrolune account, so there's nothing to sign in to");
  }
  Session session = FL_TRY(sign_in_interactively(cloud->api));
  if (std::holds_alternative<cli::cmd::Off>(choice)) {
    std::string code = FL_TRY(prompt(kSecondQuestion));
    FL_CHECK(session.end_second_step(code));
    print("Two-step sign-in is off.\n");
    return {};
  }
  auto [secret, link] = FL_TRY(session.start_second_step());
  print(fmt::format(
      "Add this to your authenticator app:\n\n  {}\n\nOr open this link on your phone:\n\n  {}\n\n",
      secret, link));
  std::string code = FL_TRY(prompt("Enter the 6 digits it shows: "));
  std::vector<std::string> codes = FL_TRY(session.confirm_second_step(code));
  print(
      "Two-step sign-in is on. Keep these recovery codes somewhere safe. Each works once, if "
      "you lose your phone, and they won't be shown again:\n\n");
  for (const std::string& c : codes) print(fmt::format("  {}\n", c));
  print("\nThis protects your account. Your backup is protected by your 24 words either way.\n");
  return {};
}

}  // namespace ferrolune::main
