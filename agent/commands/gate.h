// Who may ask what: a request from anything but the app (see
// update/codesign.h for who counts as the app: on Linux, chiefly this same
// program at a terminal) gets through only for the commands any local
// program may send, as the protocol's table marks them.
// A pause from outside the app is also held to a length here; its daily
// budget is the pause handler's.
//
// Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"
#include "core/records/command.h"

namespace ferrolune::daemon {

// With the program the agent takes for itself inserted, by path: running it
// at a terminal is how a person here does what only they should do.
inline constexpr std::string_view kAppOnly =
    "that's done by running {} at a terminal, so that nothing else running on this computer can "
    "use Ferrolune to do it";
// With the longest pause, in minutes, and the command that asks for the
// pause refused inserted (pause_command_text).
inline constexpr std::string_view kPauseTooLong =
    "a pause of more than {} minutes is asked for by running `{}` at a terminal, so that nothing "
    "else running on this computer can stop backups for long";

// "ferrolune pause --for 90": the command a person types for a pause of
// `minutes`; with none, its form.
std::string pause_command_text(std::optional<uint64_t> minutes);

// Whether a request that parsed may come from a peer that is not the app.
// An unknown command may not.
bool open_to_any_peer(const records::Command& request);

// Whether the request is judged as one from a peer that isn't the app: it
// comes from one, or the front end asks for a program with no terminal.
bool asked_from_outside(bool peer_not_app, const Result<records::Command>& request);

// Nothing when the request may go on (the peer is the app, the line didn't
// read, or it names no command: the dispatcher answers those, the last as
// unknown, since being sent to a terminal would not make it known); else the
// refusal to send,
// which names `accepted`, the program the agent takes for itself.
std::optional<json::Value> gate_request(bool peer_not_app, const Result<records::Command>& request,
                                const std::filesystem::path& accepted);
// The same, naming this process's own program.
std::optional<json::Value> gate_request(bool peer_not_app, const Result<records::Command>& request);

}  // namespace ferrolune::daemon
