#include "cli/commands/drives.h"

#include <vector>

#include "cli/commands/reply_values.h"
#include "cli/commands/running_agent.h"
#include "cli/commands/why.h"
#include "cli/console/output.h"
#include "core/records/shapes.h"

namespace ferrolune::main {
namespace {

using records::Cmd;

std::vector<json::Value> drives_named(const std::vector<json::Value>& drives,
                                      std::string_view name) {
  std::vector<json::Value> out;
  for (const json::Value& d : drives) {
    if (text_of(member(d, "name")) == name) out.push_back(d);
  }
  return out;
}

std::vector<json::Value> drives_here(const std::vector<json::Value>& drives) {
  std::vector<json::Value> out;
  for (const json::Value& d : drives) {
    if (member(d, "here") == true) out.push_back(d);
  }
  return out;
}

}  // namespace

Result<std::string> find_drive(const json::Value& status, std::string_view name) {
  std::vector<json::Value> named = drives_named(list_of(status, "drives"), name);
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
  std::optional<std::string> id = text_of(member(drive, "id"));
  if (!id) return fail("that drive has no id");
  return *id;
}

std::string drives_text(const json::Value& reply) {
  std::vector<json::Value> drives = list_of(reply, "drives");
  if (drives.empty()) return capitalise(kDrivesNotBackedUp) + ".\n";
  std::string out;
  for (const json::Value& d : drives) out += text_of(member(d, "note")).value_or("") + "\n";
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
