/*
 * Answers the report requests in two layers: functions that need only a ReportPlace or a home, and
 * wrappers that take those from the running agent's state and pass them on. The doctor has the
 * longest path: it gathers recent activity and the surroundings, builds a report from them and the
 * status, then makes the reply from that report.
 */
#include "agent/commands/report_commands.h"

#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/shared/doctor_file.h"
#include "agent/shared/doctor_report.h"
#include "agent/shared/search.h"
#include "agent/shared/uninstall_plan.h"
#include "agent/state/status_reply.h"
#include "core/json/json_record.h"
#include "core/state/loader.h"
#include "core/state/redactor.h"
#include "core/store/cloud_service.h"
#include "platform/memory.h"

namespace ferrolune::daemon {
namespace {

// The place refers to the keys and the clock instead of copying them, so it must not outlive the
// state it was made from.
ReportPlace place_of(const AgentState& state) {
  return ReportPlace{state.repo->keys(), state.home, state.clock, state.version};
}

}  // namespace

Result<records::DoctorReply> doctor_reply(const ReportPlace& place,
                                          const std::optional<json::Value>& status,
                                          const records::DoctorRequest& c) {
  const std::vector<activity::Entry> entries =
      recent_activity(place.keys, kActivityDays, std::numeric_limits<uint64_t>::max(), place.home,
                      place.clock);
  // The real surroundings come first, then the home and time are replaced by the place's, so that
  // the report describes the same home and clock as the activity read above.
  doctor::Surroundings around = doctor::Surroundings::real(place.version);
  around.home = place.home;
  around.now = place.clock.unix_seconds();
  doctor::Report report = FL_TRY(
      doctor::build_report(status, entries, logs::Redactor::key_of(place.keys), around));
  // The report held the activity of a month and the log's end.
  platform::give_memory_back();
  // Stays empty when the request names no folder. The reply gets the time already read for the
  // report, so the two can't differ.
  std::optional<std::filesystem::path> folder;
  if (c.dest) folder = *c.dest;
  return doctor::doctor_reply_of(std::move(report), folder, around.now);
}

records::ActivityReply activity_reply(const ReportPlace& place,
                                      const records::ActivityRequest& request) {
  return activity_for(place.keys, request, place.home, place.clock);
}

// Only the hosted storage is paid for; nothing is asked of any service
// for the others.
Result<records::BillingReply> billing_reply(const config::Home& home) {
  const config::Config config = FL_TRY(config::load_unchecked(home));
  const auto* hosted = std::get_if<config::CloudStore>(&config.store);
  // get_if gives null for every other kind of store, so the refusal is returned before the billing
  // service is called.
  if (!hosted) return fail("{}", kNoPlanToPay);
  return records::BillingReply{
      FL_TRY(store::cloud::billing_page(hosted->api, hosted->device_token))};
}

Result<records::UninstallPlan> uninstall_plan_reply(const config::Home& home) {
  // Only the program's place comes from the real ones; the home is the caller's, so the plan is
  // about the folder this agent uses.
  const uninstall::Places places{home, uninstall::Places::real().program};
  return uninstall::plan(places);
}

Result<records::DoctorReply> doctor_command(AgentState& state,
                                            const records::DoctorRequest& request) {
  return doctor_reply(place_of(state), status_reply(state), request);
}

records::ActivityReply activity_command(AgentState& state,
                                        const records::ActivityRequest& request) {
  return activity_reply(place_of(state), request);
}

Result<records::BillingReply> billing_command(AgentState& state, const records::NoKeys&) {
  return billing_reply(state.home);
}

Result<records::UninstallPlan> uninstall_plan_command(AgentState& state,
                                                      const records::NoKeys&) {
  return uninstall_plan_reply(state.home);
}

}  // namespace ferrolune::daemon
