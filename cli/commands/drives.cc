#include "cli/commands/drives.h"

#include <vector>

#include "cli/commands/reply_values.h"
#include "cli/commands/running_agent.h"
#include "cli/commands/why.h"
#include "cli/console/output.h"
#include "core/json/json_members.h"
#include "core/records/shapes.h"

namespace ferrolune::main {
namespace {

using records::Cmd;

// The drives of a status reply: a group the agent's drive keeper writes,
// whose members read as absent when they are of another kind.
std::vector<json::Value> drives_of(const json::Value& reply) {
  const json::Value drives = status_read(reply).drives;
  return drives.is_array() ? drives.get<std::vector<json::Value>>() : std::vector<json::Value>{};
}

std::vector<json::Value> drives_named(const std::vector<json::Value>& drives,
                                      std::string_view name) {
  std::vector<json::Value> out;
  for (const json::Value& d : drives) {
    if (json::text_member(d, "name") == name) out.push_back(d);
  }
  return out;
}

std::vector<json::Value> drives_here(const std::vector<json::Value>& drives) {
  std::vector<json::Value> out;
  for (const json::Value& d : drives) {
    const json::Value* here = json::member(d, "here");
    if (here && *here == true) out.push_back(d);
  }
  return out;
}

}  // namespace

Result<std::string> find_drive(const json::Value& status, std::string_view name) {
  std::vector<json::Value> named = drives_named(drives_of(status), name);
  if (named.empty()) return fail("there's no drive called {}. Plug it in, then try again", name);
  json::Value drive = named.front();
  if (named.size() > 1) {
    std::vector<json::Value> here = drives_here(named);
    if (here.size() != 1) {
      return fail("{} drives are called {}. Plug in only the one you mean, then try again",
                  named.size(), name);
    }
    drive = here.front();
  }
  std::optional<std::string> id = json::text_member(drive, "id");
  if (!id) return fail("that drive has no id");
  return *id;
}

std::string drives_text(const json::Value& reply) {
  std::vector<json::Value> drives = drives_of(reply);
  if (drives.empty()) return capitalise(kDrivesNotBackedUp) + ".\n";
  std::string out;
  for (const json::Value& d : drives) out += json::text_member(d, "note").value_or("") + "\n";
  return out;
}

Result<void> drives_command(const cli::cmd::Drives& command, const config::Home& home) {
  json::Value reply;
  if (!command.command) {
    reply = FL_TRY(ask_running_agent(records::request_of<Cmd::Status>({}), home));
  } else if (const auto* skip = std::get_if<cli::cmd::Skip>(&*command.command)) {
    json::Value status = FL_TRY(ask_running_agent(records::request_of<Cmd::Status>({}), home));
    std::string id = FL_TRY(find_drive(status, skip->name));
    reply = FL_TRY(ask_running_agent(records::request_of<Cmd::DriveSkip>({id}), home));
  } else {
    // Adding a drive isn't offered yet: nothing is sent.
    return fail("{}", kDrivesNotBackedUp);
  }
  cli::print(drives_text(reply));
  return {};
}

}  // namespace ferrolune::main
