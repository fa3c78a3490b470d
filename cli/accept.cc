/*
 * Runs four commands that each have two routes to one result: a request to the agent, or the same
 * operation here when the reply is empty. A failed exchange ends the command at once, so an
 * agent's refusal never leads to the work being done here. The confirmation is printed last, after
 * one route has succeeded.
 */
#include "cli/accept.h"

#include <cstdio>

#include <fmt/format.h>

#include "agent/shared/accept.h"
#include "agent/shared/open_local.h"
#include "cli/ask.h"
#include "cli/console.h"
#include "cli/output.h"
#include "core/state/loader.h"

namespace ferrolune::main {

using cli::print;

namespace {

// Gives 0 for a reply that isn't an object, lacks `key` or holds anything but an unsigned number
// there, so an odd reply changes the figure shown and not the outcome.
uint64_t count_member(const json::Value& reply, const char* key) {
  if (!reply.is_object() || !reply.contains(key) || !reply[key].is_number_unsigned()) return 0;
  return reply[key].get<uint64_t>();
}

// The agent's answer, or the operation done on the backup opened here.
Result<std::optional<json::Value>> ask_or_here(std::string_view cmd,
                                               Result<void> (repo::Repo::*here)()) {
  std::optional<json::Value> reply = FL_TRY(ask_agent(json::Value{{"cmd", cmd}}));
  if (reply) return reply;
  // Reached only with no reply in hand; the backup is not opened when the agent has answered.
  repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
  FL_CHECK(((*repo).*here)());
  return std::optional<json::Value>();
}

}  // namespace

Result<void> trust_command() {
  std::optional<json::Value> reply = FL_TRY(ask_agent(json::Value{{"cmd", "trust"}}));
  uint64_t count = 0;
  if (reply) {
    count = count_member(*reply, "snapshots");
  } else {
    repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
    count = FL_TRY(daemon::trust(*repo));
  }
  print(fmt::format("Accepted. {} available.\n", points_in_time_text(count)));
  return {};
}

Result<void> trust_clock_command() {
  (void)FL_TRY(ask_or_here("trust_clock", &repo::Repo::trust_clock));
  print("Accepted. Tidying goes ahead by this computer's date and time.\n");
  return {};
}

Result<void> continue_as_this_mac_command() {
  (void)FL_TRY(ask_or_here("continue_as_this_mac", &repo::Repo::accept_copy));
  print("This computer it is.\n");
  return {};
}

Result<void> reclaim_command() {
  std::optional<json::Value> reply = FL_TRY(ask_agent(json::Value{{"cmd", "reclaim"}}));
  uint64_t freed = 0;
  if (reply) {
    freed = count_member(*reply, "freed_bytes");
  } else {
    // This route passes on the settings and opens no backup itself.
    config::Config config = FL_TRY(config::load_unchecked());
    freed = FL_TRY(daemon::reclaim(config));
  }
  print(fmt::format("Gave back {}. It comes back as it's needed.\n", format_size(freed)));
  return {};
}

}  // namespace ferrolune::main
