/*
 * Turns the session handed over into one JSON object with the key `computers`; printing comes
 * last, so a step that fails returns before this prints anything.
 */
#include "cli/commands/computers.h"

#include "cli/commands/account_computers.h"
#include "cli/commands/place.h"
#include "cli/commands/print_json.h"

namespace ferrolune::main {

using store::cloud::DeviceInfo;
using store::cloud::Session;

Result<void> computers(std::string_view api) {
  records::Handover handover = FL_TRY(read_handover());
  Session session = FL_TRY(resume_session(api, handover));
  std::vector<DeviceInfo> list = FL_TRY(session.devices());
  print_json(json::Value{{"computers", FL_TRY(computers_value(list))}});
  return {};
}

}  // namespace ferrolune::main
