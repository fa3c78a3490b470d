// The control protocol's commands, named once: who may send each, whether
// an agent that is waiting for its backup serves it, and whether its
// handler stops when the asker hangs up. The agent's gate and dispatch and
// the front end's requests all derive from this one table.
//
// What the front end sends (request_of, shapes.h) is one object, keys in
// byte order (json::Value keeps them sorted). A path is given as its
// bytes. JSON text holds only UTF-8, so a path that isn't UTF-8 goes as its
// text with U+FFFD in place of the bad bytes and, beside it, its exact
// bytes in base64 under the key with kExactSuffix ("path_base64"); the
// agent's reader (command.h) takes those bytes. A UTF-8 path is sent
// exactly as the app sends it, with no second key.
//
// Constants and pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace ferrolune::records {

enum class Cmd : uint8_t {
  Ls, Run, Quit, Pause, Saved, Trust, Prune, Check, Status, Resume, Search, Doctor, RuleOn,
  RuleOff, Reclaim, Billing, Skipped, Restore, Versions, Activity, DriveAdd, Snapshots,
  Footprint, Conditions, DriveSkip, QuietHours, IncludeAdd, ExcludeAdd, TrustClock, AccessCheck,
  RestoreFile, NetworkBlock, RestorePause, IncludeRemove, ExcludeRemove, UninstallPlan,
  RestoreStatus, RestoreResume, RestoreCancel, NetworkUnblock, SettingsAccept, SettingsRestore,
  DriveNoticeSeen, ContinueAsThisMac,
};

// Who may send a command. Anything not from the signed app is held to the
// commands a local program can't misuse.
enum class Asker : uint8_t {
  App,                // only the app
  AnyPeer,            // any local program
  AnyPeerShortPause,  // any local program, for a pause of at most kLongestOutsidePause
  AnyPeerWithoutDest  // any local program, unless the request names a destination
};

struct CommandSpec {
  Cmd cmd;
  std::string_view name;
  Asker asker;
  bool while_waiting;  // served while the agent waits for its backup to open
  bool watches_peer;   // the handler stops its job when the asker hangs up
};

inline constexpr uint64_t kLongestOutsidePause = 60;  // minutes

inline constexpr auto kCommands = std::to_array<CommandSpec>({
    {Cmd::Ls, "ls", Asker::App, false, false},
    {Cmd::Run, "run", Asker::AnyPeer, true, false},
    {Cmd::Quit, "quit", Asker::AnyPeer, true, false},
    {Cmd::Pause, "pause", Asker::AnyPeerShortPause, true, false},
    {Cmd::Saved, "saved", Asker::App, false, false},
    {Cmd::Trust, "trust", Asker::App, false, false},
    {Cmd::Prune, "prune", Asker::AnyPeer, false, true},
    {Cmd::Check, "check", Asker::AnyPeer, false, true},
    {Cmd::Status, "status", Asker::AnyPeer, true, false},
    {Cmd::Resume, "resume", Asker::AnyPeer, true, false},
    {Cmd::Search, "search", Asker::App, false, true},
    {Cmd::Doctor, "doctor", Asker::AnyPeerWithoutDest, true, false},
    {Cmd::RuleOn, "rule_on", Asker::App, false, false},
    {Cmd::RuleOff, "rule_off", Asker::App, false, false},
    {Cmd::Reclaim, "reclaim", Asker::AnyPeer, false, false},
    {Cmd::Billing, "billing", Asker::App, true, false},
    {Cmd::Skipped, "skipped", Asker::App, false, false},
    {Cmd::Restore, "restore", Asker::App, false, true},
    {Cmd::Versions, "versions", Asker::App, false, false},
    {Cmd::Activity, "activity", Asker::App, true, false},
    {Cmd::DriveAdd, "drive_add", Asker::App, false, false},
    {Cmd::Snapshots, "snapshots", Asker::App, false, false},
    {Cmd::Footprint, "footprint", Asker::AnyPeer, true, false},
    {Cmd::Conditions, "conditions", Asker::App, false, false},
    {Cmd::DriveSkip, "drive_skip", Asker::App, false, false},
    {Cmd::QuietHours, "quiet_hours", Asker::App, false, false},
    {Cmd::IncludeAdd, "include_add", Asker::App, false, false},
    {Cmd::ExcludeAdd, "exclude_add", Asker::App, false, false},
    {Cmd::TrustClock, "trust_clock", Asker::App, false, false},
    {Cmd::AccessCheck, "access_check", Asker::AnyPeer, true, false},
    {Cmd::RestoreFile, "restore_file", Asker::App, false, true},
    {Cmd::NetworkBlock, "network_block", Asker::App, false, false},
    {Cmd::RestorePause, "restore_pause", Asker::App, false, false},
    {Cmd::IncludeRemove, "include_remove", Asker::App, false, false},
    {Cmd::ExcludeRemove, "exclude_remove", Asker::App, false, false},
    {Cmd::UninstallPlan, "uninstall_plan", Asker::AnyPeer, true, false},
    {Cmd::RestoreStatus, "restore_status", Asker::App, false, false},
    {Cmd::RestoreResume, "restore_resume", Asker::App, false, false},
    {Cmd::RestoreCancel, "restore_cancel", Asker::App, false, false},
    {Cmd::NetworkUnblock, "network_unblock", Asker::App, false, false},
    {Cmd::SettingsAccept, "settings_accept", Asker::App, true, false},
    {Cmd::SettingsRestore, "settings_restore", Asker::App, true, false},
    {Cmd::DriveNoticeSeen, "drive_notice_seen", Asker::App, false, false},
    {Cmd::ContinueAsThisMac, "continue_as_this_mac", Asker::App, false, false},
});

constexpr const CommandSpec& spec_of(Cmd cmd) { return kCommands[static_cast<size_t>(cmd)]; }
constexpr std::string_view name_of(Cmd cmd) { return spec_of(cmd).name; }

// The command a request names, matched byte for byte; none when unknown.
std::optional<Cmd> find_command(std::string_view name);

inline constexpr std::string_view kExactSuffix = "_base64";

// A snapshot picked by number, by id prefix, or neither (the newest).
struct PointKeys {
  std::optional<uint64_t> seq;
  std::optional<std::string> snapshot;
};

// A request's path keys (`path`, `dest`) made ready to send: a text that
// isn't UTF-8 becomes its lossy text with its exact bytes beside it (see
// above); the rest is left as it is.
json::Value with_exact_paths(json::Value request);

}  // namespace ferrolune::records
