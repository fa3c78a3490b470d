/*
 * Shows and changes drives, blocked networks and quiet hours by sending the running agent JSON
 * requests and wording its replies. Each command picks one request from what was typed: plain
 * status to show, or a change. Whichever was sent, its reply goes through the same text builder,
 * so a change's reply is read for the same members as a status. Where a person types a name but
 * the agent takes an id, a status request comes first to look the id up.
 */
#include "cli/commands/surroundings.h"

#include <fmt/format.h>

#include <vector>

#include "cli/commands/drives.h"
#include "cli/commands/network.h"
#include "cli/commands/quiet_hours.h"
#include "cli/commands/why.h"
#include "cli/console/ask.h"
#include "cli/console/output.h"

namespace ferrolune::main {
namespace {

// `member` returns a reference, so its null has to outlive the call.
const json::Value kNull = nullptr;

// `value[key]`, or null when `value` is no object or has no such member.
const json::Value& member(const json::Value& value, std::string_view key) {
  // Null in gives null out, so calls can be nested without checking each level. A found member is
  // a reference into `value` and lasts no longer than it does.
  if (!value.is_object()) return kNull;
  auto it = value.find(std::string(key));
  return it == value.end() ? kNull : *it;
}

std::optional<std::string> text_of(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// A member that should be a list: any other kind is an empty one.
std::vector<json::Value> list_of(const json::Value& reply, std::string_view key) {
  const json::Value& v = member(reply, key);
  return v.is_array() ? v.get<std::vector<json::Value>>() : std::vector<json::Value>{};
}

std::vector<json::Value> drives_named(const std::vector<json::Value>& drives,
                                      std::string_view name) {
  std::vector<json::Value> out;
  for (const json::Value& d : drives) {
    // A drive without a text name gives nullopt, which equals no name, not even an empty one.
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

// Takes the first blocked network with this name and unblocks it by its id. If that entry has no
// id, the search stops and ends in the same failure as an unknown name.
Result<void> unblock(const std::string& name, const config::Home& home) {
  json::Value status = FL_TRY(ask_running_agent({{"cmd", "status"}}, home));
  for (const json::Value& n : list_of(status, "blocked_networks")) {
    if (text_of(member(n, "name")) != name) continue;
    std::optional<std::string> id = text_of(member(n, "id"));
    if (!id) break;
    json::Value reply = FL_TRY(ask_running_agent({{"cmd", "network_unblock"}, {"id", *id}}, home));
    cli::print(networks_text(reply));
    return {};
  }
  return fail("no network is blocked under the name {}", name);
}

}  // namespace

Result<json::Value> ask_running_agent(json::Value request, const config::Home& home) {
  std::optional<json::Value> reply = FL_TRY(ask_agent(std::move(request), home));
  // No reply is not an error from `ask_agent`, so it is turned into one here; its own errors have
  // already been passed on above.
  if (!reply) return fail("{}", kNoAgentToChange);
  return std::move(*reply);
}

Result<std::string> find_drive(const json::Value& status, std::string_view name) {
  std::vector<json::Value> named = drives_named(list_of(status, "drives"), name);
  if (named.empty()) return fail("there's no drive called {}. Plug it in, then try again", name);
  json::Value drive = named.front();
  // Being plugged in matters only to settle a shared name: a single match is taken even when it
  // isn't here. With two drives called "Photos", one plugged in gives that one's id, while none or
  // both plugged in fails.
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
  // A drive without a note still gets its line, left blank.
  for (const json::Value& d : drives) out += text_of(member(d, "note")).value_or("") + "\n";
  return out;
}

std::string networks_text(const json::Value& reply) {
  std::vector<json::Value> blocked = list_of(reply, "blocked_networks");
  std::string out = blocked.empty() ? "No networks are blocked.\n" : "";
  for (const json::Value& n : blocked) {
    out += fmt::format("Blocked: {}\n", text_of(member(n, "name")).value_or(""));
  }
  // Printed after the list, and also when no network is blocked.
  if (auto note = text_of(member(member(reply, "hold"), "note"))) out += *note + "\n";
  return out;
}

std::string quiet_hours_text(const json::Value& reply) {
  const json::Value& window = member(reply, "quiet_hours");
  std::optional<std::string> start = text_of(member(window, "start"));
  std::optional<std::string> end = text_of(member(window, "end"));
  // Half a window counts as none: both ends have to be texts.
  if (!start || !end) return "No quiet hours. Backups run whenever there's something to save.\n";
  return fmt::format("Quiet hours are {} to {}.\n", *start, *end);
}

Result<void> drives_command(const cli::cmd::Drives& command, const config::Home& home) {
  json::Value reply;
  if (!command.command) {
    reply = FL_TRY(ask_running_agent({{"cmd", "status"}}, home));
  } else if (const auto* skip = std::get_if<cli::cmd::Skip>(&*command.command)) {
    json::Value status = FL_TRY(ask_running_agent({{"cmd", "status"}}, home));
    // A name that fits no drive, or several, ends the command here, before any change is sent.
    std::string id = FL_TRY(find_drive(status, skip->name));
    reply = FL_TRY(ask_running_agent({{"cmd", "drive_skip"}, {"id", id}}, home));
  } else {
    // Adding a drive isn't offered yet: nothing is sent.
    return fail("{}", kDrivesNotBackedUp);
  }
  cli::print(drives_text(reply));
  return {};
}

Result<void> network_command(const cli::cmd::Network& command, const config::Home& home) {
  json::Value reply;
  if (!command.command) {
    reply = FL_TRY(ask_running_agent({{"cmd", "status"}}, home));
  } else if (const auto* block = std::get_if<cli::cmd::Block>(&*command.command)) {
    // Without a name the request still carries the key, as an explicit null.
    json::Value name = block->name ? json::Value(*block->name) : json::Value(nullptr);
    reply = FL_TRY(ask_running_agent({{"cmd", "network_block"}, {"name", name}}, home));
  } else {
    // `unblock` prints the reply itself, so this returns past the print below.
    return unblock(std::get<cli::cmd::Unblock>(*command.command).name, home);
  }
  cli::print(networks_text(reply));
  return {};
}

Result<void> quiet_hours_command(const cli::cmd::QuietHours& command, const config::Home& home) {
  // Stays as it is, with no start or end, only for `off` given alone; that bare request is what
  // turns the hours off.
  json::Value request{{"cmd", "quiet_hours"}};
  if (!command.start && !command.end) {
    request = {{"cmd", "status"}};
  } else if (command.start && command.end) {
    request["start"] = *command.start;
    request["end"] = *command.end;
  } else if (command.start != "off") {
    // Reached with just one of the two given, unless it is `off` as the start: `22:00` alone fails
    // here, with nothing sent to the agent.
    return fail("{}", kQuietHoursUsage);
  }
  cli::print(quiet_hours_text(FL_TRY(ask_running_agent(std::move(request), home))));
  return {};
}

}  // namespace ferrolune::main
