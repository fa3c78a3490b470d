/*
 * Shows and changes the external drives through the running agent. With no subcommand,
 * `drives_command` asks for the status; `skip` first turns the name into an id with `find_drive`,
 * then sends that id. Both end in `drives_text` of the agent's last reply, so a skip prints the
 * list from the skip's own reply, not the earlier status.
 */
#include "cli/commands/drives.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/unicode.h"
#include "cli/commands/running_agent.h"
#include "cli/console/output.h"
#include "core/records/shapes.h"

namespace ferrolune::main {
namespace {

using records::Cmd;
using records::DriveShown;

// `keep` may be a lambda or a pointer to a member, as `copy_if` calls it through `std::invoke`;
// `find_drive` passes one of each.
template <class Keep>
std::vector<DriveShown> only(const std::vector<DriveShown>& drives, Keep keep) {
  std::vector<DriveShown> out;
  std::ranges::copy_if(drives, std::back_inserter(out), keep);
  return out;
}

}  // namespace

// With two drives of one name, exactly one plugged in is the answer; none or both plugged in is an
// error. A lone match is taken even when it isn't plugged in.
Result<std::string> find_drive(const records::StatusReply& status, std::string_view name) {
  std::vector<DriveShown> named =
      only(status.drives, [&](const DriveShown& d) { return d.name == name; });
  if (named.empty()) return fail("there's no drive called {}. Plug it in, then try again", name);
  DriveShown drive = named.front();
  if (named.size() > 1) {
    std::vector<DriveShown> here = only(named, &DriveShown::here);
    if (here.size() != 1) {
      return fail("{} drives are called {}. Plug in only the one you mean, then try again",
                  named.size(), name);
    }
    drive = here.front();
  }
  // An id that didn't read is empty: there's nothing to name the drive by.
  if (drive.id.empty()) return fail("that drive has no id");
  return drive.id;
}

std::string drives_text(const records::StatusReply& reply) {
  const std::vector<DriveShown>& drives = reply.drives;
  // The constant has no capital or full stop because `drives_command` also uses it as an error's
  // words.
  if (drives.empty()) return unicode::capitalise(kDrivesNotBackedUp) + ".\n";
  std::string out;
  for (const DriveShown& d : drives) out += d.note + "\n";
  return out;
}

Result<void> drives_command(const cli::cmd::Drives& command, const config::Home& home) {
  records::StatusReply reply;
  if (!command.command) {
    reply = FL_TRY(ask_running_agent<Cmd::Status>({}, home));
  } else if (const auto* skip = std::get_if<cli::cmd::Skip>(&*command.command)) {
    const records::StatusReply status = FL_TRY(ask_running_agent<Cmd::Status>({}, home));
    std::string id = FL_TRY(find_drive(status, skip->name));
    reply = FL_TRY(ask_running_agent<Cmd::DriveSkip>({id}, home));
  } else {
    // Adding a drive isn't offered yet: nothing is sent.
    return fail("{}", kDrivesNotBackedUp);
  }
  cli::print(drives_text(reply));
  return {};
}

}  // namespace ferrolune::main
