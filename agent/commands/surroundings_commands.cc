/*
 * Turns requests about networks, quiet hours and drives into settings changes and answers with a
 * fresh status. The handlers check the request first and edit the config last, inside the callback
 * given to change_settings, so a refused request leaves the settings as they were. A network or
 * drive entry is replaced by erasing its id and appending it anew, which keeps one entry for each
 * id. drive_notice_seen goes another way: it updates the drives group in memory and saves that
 * group's state.
 */
#include "agent/commands/surroundings_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "agent/commands/serve.h"
#include "agent/commands/settings_change.h"
#include "agent/state/status_reply.h"
#include "core/state/quiet_hours.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {
namespace {

std::optional<std::string> current_network(AgentState& state) {
  return state.networks.read([](const NetworksGroup& n) { return n.current; });
}

// A name short enough to type back to unblock it: "network 1", or the
// next number no other blocked network is called by.
std::string unused_network_name(const std::vector<config::BlockedNetwork>& blocked) {
  // Ends because the list is finite. With "network 1" and "network 3" blocked, 1 is taken and 2 is
  // free, so the result is "network 2".
  for (size_t n = 1;; ++n) {
    std::string name = fmt::format("network {}", n);
    if (std::ranges::none_of(blocked, [&](const config::BlockedNetwork& b) { return b.name == name; })) {
      return name;
    }
  }
}

}  // namespace

// Blocking a network already blocked renames it and moves it last.
Result<records::StatusReply> block_network(AgentState& state,
                                           const records::NetworkBlockRequest& request) {
  // The id is copied before the settings change starts, so a switch of network while this waits
  // for the settings lock still blocks the one seen here.
  std::optional<std::string> id = current_network(state);
  if (!id) return fail("{}", kNetworkUnknown);
  const std::optional<std::string>& given = request.name;
  FL_CHECK(change_settings(state, [&](config::Config& c) {
    std::erase_if(c.blocked_networks, [&](const config::BlockedNetwork& b) { return b.id == *id; });
    // The old entry is gone before a name is picked, so its number is free again: blocking the
    // sole "network 1" a second time without a name gives "network 1", not "network 2".
    c.blocked_networks.push_back({*id, given.value_or(unused_network_name(c.blocked_networks))});
  }));
  return status_record(state);
}

Result<records::StatusReply> unblock_network(AgentState& state, const records::IdRequest& request) {
  const std::optional<std::string>& id = request.id;
  if (!id) return fail("{}", kWhichNetwork);
  FL_CHECK(change_settings(state, [&](config::Config& c) {
    std::erase_if(c.blocked_networks, [&](const config::BlockedNetwork& b) { return b.id == *id; });
  }));
  return status_record(state);
}

Result<records::StatusReply> set_quiet_hours(AgentState& state,
                                             const records::QuietHoursRequest& request) {
  const std::optional<std::string>& start = request.start;
  const std::optional<std::string>& end = request.end;
  // Both times or neither: with neither, the window stays empty and the change below clears the
  // quiet hours.
  if (start.has_value() != end.has_value()) return fail("{}", kQuietHoursHalf);
  std::optional<config::Window> window;
  // Parsed ahead of change_settings, so times that don't parse are refused before anything is
  // loaded or saved.
  if (start) window = FL_TRY(config::parse_window(*start, *end));
  FL_CHECK(change_settings(state, [&](config::Config& c) { c.quiet_hours = window; }));
  return status_record(state);
}

namespace {

bool backed_up(AgentState& state, const std::string& id) {
  return state.drives.read([&](const DrivesGroup& d) {
    return std::ranges::any_of(d.choices, [&](const config::DriveChoice& c) {
      return c.id == id && c.back_up;
    });
  });
}

// Drives aren't offered in this build, so adding one only confirms a drive
// the settings already back up.
Result<records::StatusReply> choose_drive(AgentState& state, const records::IdRequest& request,
                                          bool back_up) {
  const std::optional<std::string>& id = request.id;
  if (!id) return fail("{}", kWhichDrive);
  if (back_up && !backed_up(state, *id)) return fail("{}", kDrivesNotYet);
  FL_CHECK(change_settings(state, [&](config::Config& c) {
    // The newest choice replaces the earlier one, so skipping a drive that was backed up leaves a
    // single entry with back_up false.
    std::erase_if(c.drives, [&](const config::DriveChoice& d) { return d.id == *id; });
    c.drives.push_back({*id, back_up});
  }));
  poke_worker(state, false);
  return status_record(state);
}

}  // namespace

Result<records::StatusReply> drive_add(AgentState& state, const records::IdRequest& request) {
  return choose_drive(state, request, true);
}

Result<records::StatusReply> drive_skip(AgentState& state, const records::IdRequest& request) {
  return choose_drive(state, request, false);
}

Result<records::StatusReply> drive_notice_seen(AgentState& state,
                                                const records::IdRequest& request) {
  const std::optional<std::string>& id = request.id;
  if (!id) return fail("{}", kWhichDrive);
  const uint64_t now = state.now();
  // Marking and saving share one update, so that of two notices seen at once the later state is
  // also the one saved last.
  bool saved = state.drives.update([&](DrivesGroup& d) {
    d.state.away_notice(*id, d.history_span, now);
    // The mark stays in memory when there is nowhere to keep it.
    if (!state.home) return false;
    d.state.save(state.state_folder(), state.repo->keys(), now);
    return true;
  });
  if (!saved) return fail("{}", config::kNoHome);
  return status_record(state);
}

}  // namespace ferrolune::daemon
