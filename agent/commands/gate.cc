/*
 * Decides whether a request from outside the app may go on, from the asker kind in the protocol's
 * table and, for two kinds, from what the request carries. An empty optional means go on; a value
 * is the finished refusal, ready to send.
 */
#include "agent/commands/gate.h"

#include <fmt/format.h>

#include "agent/commands/reply.h"
#include "core/records/protocol.h"
#include "update/this_program.h"

namespace ferrolune::daemon {
namespace {

using records::Asker;

bool short_pause(const records::Command& request) {
  // A pause with no minutes would last until resumed, so it doesn't count as short. The limit
  // itself is still allowed.
  return request.minutes && *request.minutes <= records::kLongestOutsidePause;
}

}  // namespace

std::string pause_command_text(std::optional<uint64_t> minutes) {
  return "ferrolune pause --for " + (minutes ? std::to_string(*minutes) : std::string("MINUTES"));
}

bool open_to_any_peer(const records::Command& request) {
  auto cmd = records::find_command(request.cmd);
  if (!cmd) return false;
  switch (records::spec_of(*cmd).asker) {
    case Asker::App:
      return false;
    case Asker::AnyPeer:
      return true;
    case Asker::AnyPeerShortPause:
      return short_pause(request);
    case Asker::AnyPeerWithoutDest:
      // Only the presence of a destination counts, not what it says.
      return !request.dest.has_value();
  }
  // Reached only by a value outside the four cases, which is refused.
  return false;
}

bool asked_from_outside(bool peer_not_app, const Result<records::Command>& request) {
  // A line that didn't read has no `outside` mark to look at, so the peer alone decides.
  return peer_not_app || (request && request->outside);
}

std::optional<json::Value> gate_request(bool peer_not_app, const Result<records::Command>& request,
                                const std::filesystem::path& accepted) {
  // The order matters: `*request` may be read only once a failed read has been ruled out.
  if (!peer_not_app || !request || open_to_any_peer(*request)) return std::nullopt;
  auto cmd = records::find_command(request->cmd);
  // Nothing to let through or hold back: the dispatcher says it is unknown.
  if (!cmd) return std::nullopt;
  // A short pause has already gone through, so this one is too long or names no minutes; in the
  // latter case the text shows MINUTES.
  if (cmd && records::spec_of(*cmd).asker == Asker::AnyPeerShortPause) {
    return error_reply(fmt::format(fmt::runtime(kPauseTooLong), records::kLongestOutsidePause,
                                   pause_command_text(request->minutes)));
  }
  return error_reply(fmt::format(fmt::runtime(kAppOnly), accepted.string()));
}

std::optional<json::Value> gate_request(bool peer_not_app, const Result<records::Command>& request) {
  if (!peer_not_app) return std::nullopt;
  return gate_request(peer_not_app, request, codesign::this_program().path);
}

}  // namespace ferrolune::daemon
