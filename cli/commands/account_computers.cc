/*
 * Fetches an account's computers and settles on one of them, either by the id the app passes or by
 * a number typed at the terminal. Choosing is kept apart from fetching, so it works on any list it
 * is given.
 */
#include "cli/commands/account_computers.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/decimal.h"
#include "cli/console/console.h"
#include "cli/console/terminal.h"
#include "core/json/json_record.h"

namespace ferrolune::main {

using store::cloud::DeviceInfo;
using store::cloud::Session;

// One entry that can't be serialized fails the whole array; an empty list gives an empty array.
Result<json::Value> computers_value(const std::vector<DeviceInfo>& list) {
  json::Value out = json::Value::array();
  for (const DeviceInfo& d : list) out.push_back(FL_TRY(json::serialize_value(d)));
  return out;
}

Result<size_t> chosen_number(std::string_view answer, size_t count) {
  auto number = decimal::parse_u64(answer);
  if (!number) return fail("enter a number");
  // Numbers start at 1: with three computers, 1 to 3 pass while 0 and 4 are refused. The caller
  // subtracts 1 and relies on this.
  if (*number == 0 || *number > count) return fail("that's not on the list");
  return static_cast<size_t>(*number);
}

Result<DeviceInfo> pick_computer(const std::vector<DeviceInfo>& list,
                                 const std::optional<std::string>& wanted, bool machine) {
  // Comes before the single-computer shortcut, so an id that doesn't match fails even when the
  // account has just one computer.
  if (machine && wanted) {
    for (const DeviceInfo& d : list) {
      if (d.id == *wanted) return d;
    }
    return fail("that computer isn't on this account");
  }
  if (list.empty()) return fail("this account has no backups yet");
  if (list.size() == 1) return list.front();
  if (machine) return fail("this account has more than one computer, so say which");
  for (size_t i = 0; i < list.size(); ++i) {
    const DeviceInfo& d = list[i];
    // A negative `last_seen` is raised to 0 first, since the cast would turn it into a huge time.
    std::string line = fmt::format("  {}. {}, {}, last seen {}\n", i + 1, d.name,
                                   format_size(d.stored_bytes),
                                   ago(d.last_seen < 0 ? 0 : static_cast<uint64_t>(d.last_seen)));
    std::fputs(line.c_str(), stderr);
  }
  std::string answer = FL_TRY(prompt("Which computer? "));
  size_t number = FL_TRY(chosen_number(answer, list.size()));
  return list[number - 1];
}

Result<DeviceInfo> choose_computer(const Session& session, const std::optional<std::string>& wanted,
                                   bool machine) {
  std::vector<DeviceInfo> list = FL_TRY(session.devices());
  return pick_computer(list, wanted, machine);
}

}  // namespace ferrolune::main
