#include "agent/commands/waiting_commands.h"

#include <utility>

#include "agent/commands/gate.h"
#include "agent/commands/pause_budget.h"
#include "agent/commands/report_commands.h"
#include "agent/commands/reply.h"
#include "agent/shared/client.h"
#include "agent/shared/footprint.h"
#include "agent/state/hold.h"
#include "core/json/json_record.h"
#include "core/records/protocol.h"
#include "core/records/shapes.h"
#include "core/state/loader.h"

namespace ferrolune::daemon {
namespace {

using records::Cmd;

WaitingPlace place_of(const WaitingContext& c) {
  return WaitingPlace{*c.keys, c.home, *c.anchor, c.version, c.clock->unix_seconds()};
}

Result<json::Value> status_of(const WaitingContext& c) {
  return json::serialize_value(waiting_status(place_of(c), *c.waiting));
}

void set_pause(const WaitingContext& c, std::optional<uint64_t> until) {
  pause_while_waiting(place_of(c), *c.waiting, until);
}

// A pause from outside the app, held to the budget the running agent keeps.
json::Value outside_pause(const WaitingContext& c, uint64_t minutes) {
  Result<std::filesystem::path> folder = config::app_support_dir(c.home);
  if (!folder) return reply_of(fail(folder.error()));
  const OutsidePauseNote note{*folder, *c.keys, *c.anchor};
  Result<void> granted = grant_outside_pause(note, c.clock->unix_seconds(), minutes,
                                             [&](uint64_t until) { set_pause(c, until); });
  if (!granted) return reply_of(fail(granted.error()));
  return reply_of(status_of(c));
}

// A reply record as the value written back.
template <class Reply>
Result<json::Value> written(Result<Reply> reply) {
  if (!reply) return fail(std::move(reply).error());
  return json::serialize_value(*reply);
}

Result<json::Value> doctor(const WaitingContext& c, const records::Command& request) {
  const ReportPlace report{*c.keys, c.home, *c.clock, c.version};
  auto asked = FL_TRY(records::read_request<records::DoctorRequest>(request));
  return written(doctor_reply(report, FL_TRY(status_of(c)), asked));
}

// Each attempt to open the backup loads the settings afresh, so what is
// accepted here is what the next one opens.
Result<json::Value> settings_change(const WaitingContext& c, Cmd cmd) {
  if (cmd == Cmd::SettingsAccept) {
    FL_CHECK(config::accept_settings(*c.keys, c.home));
  } else {
    FL_CHECK(config::change_chosen(*c.keys, [](config::Config&) {}, c.home));
  }
  return status_of(c);
}

Result<json::Value> served(const WaitingContext& c, Cmd cmd, const records::Command& request) {
  const ReportPlace report{*c.keys, c.home, *c.clock, c.version};
  switch (cmd) {
    case Cmd::Quit:
      return written<records::OkReply>(quit());
    case Cmd::Pause:
      set_pause(c, pause_end(c.clock->unix_seconds(), request.minutes));
      return status_of(c);
    case Cmd::Resume:
      set_pause(c, std::nullopt);
      return status_of(c);
    case Cmd::Status:
    case Cmd::AccessCheck:
      return status_of(c);
    case Cmd::Doctor:
      return doctor(c, request);
    case Cmd::Activity:
      return json::serialize_value(activity_reply(
          report, FL_TRY(records::read_request<records::ActivityRequest>(request))));
    case Cmd::Billing:
      return written(billing_reply(c.home));
    case Cmd::Footprint:
      return written<records::Footprint>(footprint(c.home));
    case Cmd::UninstallPlan:
      return written(uninstall_plan_reply(c.home));
    case Cmd::SettingsAccept:
    case Cmd::SettingsRestore:
      return settings_change(c, cmd);
    default:
      return fail("{}", waiting_reason(*c.waiting));
  }
}

}  // namespace

json::Value answer_while_waiting(const WaitingContext& context, std::string_view line,
                                 bool peer_not_app) {
  Result<records::Command> request = records::read_command(line);
  if (auto refused = gate_request(peer_not_app, request)) return std::move(*refused);
  if (!request) return error_reply(std::string(kNotACommand));
  std::optional<Cmd> cmd = records::find_command(request->cmd);
  if (!cmd || !records::spec_of(*cmd).while_waiting) {
    return error_reply(waiting_reason(*context.waiting));
  }
  if (*cmd == Cmd::Pause && peer_not_app && request->minutes) {
    return outside_pause(context, *request->minutes);
  }
  return reply_of(served(context, *cmd, *request));
}

}  // namespace ferrolune::daemon
