/*
 * Builds each command from a request, a reader that turns the agent's reply into a result, and a
 * function that does the work in this process. The reader and the local function return the same
 * type, so the printing code doesn't know which route ran. Failures return before the confirmation
 * is printed.
 */
#include "cli/commands/accept.h"

#include <cstdio>

#include <fmt/format.h>

#include "agent/shared/accept.h"
#include "agent/shared/open_local.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "core/records/protocol.h"
#include "core/state/loader.h"

namespace ferrolune::main {

using cli::print;

namespace {

using records::Cmd;
namespace requests = records::requests;

// A missing, negative or non-numeric member counts as 0 and is not a failure.
uint64_t count_member(const json::Value& reply, const char* key) {
  if (!reply.is_object() || !reply.contains(key) || !reply[key].is_number_unsigned()) return 0;
  return reply[key].get<uint64_t>();
}

// The returned reader keeps the pointer, not a copy of the text, so `key` must outlive it; the
// callers pass string literals.
auto read_count(const char* key) {
  return [key](const json::Value& reply) -> Result<uint64_t> { return count_member(reply, key); };
}

// One operation on the backup opened here.
auto on_backup_here(Result<void> (repo::Repo::*operation)()) {
  // Opening happens when the returned function is called, not when it is made, so building the
  // argument touches no backup.
  return [operation]() -> Result<void> {
    repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
    return ((*repo).*operation)();
  };
}

Result<uint64_t> trust_here() {
  repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
  return daemon::trust(*repo);
}

Result<uint64_t> reclaim_here() {
  // Needs the settings alone, where `trust_here` needs an opened backup.
  config::Config config = FL_TRY(config::load_unchecked());
  return daemon::reclaim(config);
}

}  // namespace

Result<void> trust_command() {
  uint64_t count = FL_TRY(
      ask_or_here<uint64_t>(requests::plain(Cmd::Trust), read_count("snapshots"), trust_here));
  print(fmt::format("Accepted. {} available.\n", points_in_time_text(count)));
  return {};
}

Result<void> trust_clock_command() {
  FL_CHECK(ask_or_here<void>(requests::plain(Cmd::TrustClock), read_nothing,
                             on_backup_here(&repo::Repo::trust_clock)));
  print("Accepted. Tidying goes ahead by this computer's date and time.\n");
  return {};
}

Result<void> continue_as_this_mac_command() {
  FL_CHECK(ask_or_here<void>(requests::plain(Cmd::ContinueAsThisMac), read_nothing,
                             on_backup_here(&repo::Repo::accept_copy)));
  print("This computer it is.\n");
  return {};
}

Result<void> reclaim_command() {
  uint64_t freed = FL_TRY(ask_or_here<uint64_t>(requests::plain(Cmd::Reclaim),
                                                read_count("freed_bytes"), reclaim_here));
  print(fmt::format("Gave back {}. It comes back as it's needed.\n", format_size(freed)));
  return {};
}

}  // namespace ferrolune::main
