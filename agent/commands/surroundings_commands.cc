#include "agent/commands/surroundings_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "agent/commands/request_keys.h"
#include "agent/commands/settings_change.h"
#include "agent/state/status_reply.h"
#include "core/state/quiet_hours.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {
namespace {

using records::Cmd;

std::optional<std::string> current_network(AgentState& state) {
  return state.networks.read([](const NetworksGroup& n) { return n.current; });
}

// A name short enough to type back to unblock it: "network 1", or the
// next number no other blocked network is called by.
std::string unused_network_name(const std::vector<config::BlockedNetwork>& blocked) {
  for (size_t n = 1;; ++n) {
    std::string name = fmt::format("network {}", n);
    if (std::ranges::none_of(blocked, [&](const config::BlockedNetwork& b) { return b.name == name; })) {
      return name;
    }
  }
}

// Blocking a network already blocked renames it and moves it last.
Result<json::Value> block_network(AgentState& state, const Request& request) {
  std::optional<std::string> id = current_network(state);
  if (!id) return fail("{}", kNetworkUnknown);
  const std::optional<std::string> given = text_key(request.command.rest, "name");
  FL_CHECK(change_settings(state, [&](config::Config& c) {
    std::erase_if(c.blocked_networks, [&](const config::BlockedNetwork& b) { return b.id == *id; });
    c.blocked_networks.push_back({*id, given.value_or(unused_network_name(c.blocked_networks))});
  }));
  return status_reply(state);
}

Result<json::Value> unblock_network(AgentState& state, const Request& request) {
  std::optional<std::string> id = text_key(request.command.rest, "id");
  if (!id) return fail("{}", kWhichNetwork);
  FL_CHECK(change_settings(state, [&](config::Config& c) {
    std::erase_if(c.blocked_networks, [&](const config::BlockedNetwork& b) { return b.id == *id; });
  }));
  return status_reply(state);
}

Result<json::Value> set_quiet_hours(AgentState& state, const Request& request) {
  std::optional<std::string> start = text_key(request.command.rest, "start");
  std::optional<std::string> end = text_key(request.command.rest, "end");
  if (start.has_value() != end.has_value()) return fail("{}", kQuietHoursHalf);
  std::optional<config::Window> window;
  if (start) window = FL_TRY(config::parse_window(*start, *end));
  FL_CHECK(change_settings(state, [&](config::Config& c) { c.quiet_hours = window; }));
  return status_reply(state);
}

bool backed_up(AgentState& state, const std::string& id) {
  return state.drives.read([&](const DrivesGroup& d) {
    return std::ranges::any_of(d.choices, [&](const config::DriveChoice& c) {
      return c.id == id && c.back_up;
    });
  });
}

// Drives aren't offered in this build, so adding one only confirms a drive
// the settings already back up.
Result<json::Value> choose_drive(AgentState& state, const Request& request, bool back_up) {
  std::optional<std::string> id = text_key(request.command.rest, "id");
  if (!id) return fail("{}", kWhichDrive);
  if (back_up && !backed_up(state, *id)) return fail("{}", kDrivesNotYet);
  FL_CHECK(change_settings(state, [&](config::Config& c) {
    std::erase_if(c.drives, [&](const config::DriveChoice& d) { return d.id == *id; });
    c.drives.push_back({*id, back_up});
  }));
  poke_worker(state, false);
  return status_reply(state);
}

Result<json::Value> drive_notice_seen(AgentState& state, const Request& request) {
  std::optional<std::string> id = text_key(request.command.rest, "id");
  if (!id) return fail("{}", kWhichDrive);
  const uint64_t now = state.now();
  bool saved = state.drives.update([&](DrivesGroup& d) {
    d.state.away_notice(*id, d.history_span, now);
    // The mark stays in memory when there is nowhere to keep it.
    if (!state.home) return false;
    d.state.save(state.state_folder(), state.repo->keys(), now);
    return true;
  });
  if (!saved) return fail("{}", config::kNoHome);
  return status_reply(state);
}

}  // namespace

void route_surroundings_commands(Dispatcher& dispatcher, std::shared_ptr<AgentState> state) {
  auto on = [&](Cmd cmd, auto body) {
    dispatcher.route(cmd, [state, body](const Request& request) -> Result<json::Value> {
      return body(*state, request);
    });
  };
  on(Cmd::NetworkBlock, block_network);
  on(Cmd::NetworkUnblock, unblock_network);
  on(Cmd::QuietHours, set_quiet_hours);
  on(Cmd::DriveAdd, [](AgentState& s, const Request& r) { return choose_drive(s, r, true); });
  on(Cmd::DriveSkip, [](AgentState& s, const Request& r) { return choose_drive(s, r, false); });
  on(Cmd::DriveNoticeSeen, drive_notice_seen);
}

}  // namespace ferrolune::daemon
