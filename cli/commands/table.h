// The parsed command line: `Cli` holds the one command chosen, a variant of
// `CliCommand` whose fields are the command's arguments by id (an option not
// given is absent, a flag false, a defaulted one its default).
//
// `parse_cli` is the whole parse: the grammar, the process arguments, and the
// reading into the record. Instead of a record it may give how the process
// ends (help, version, a mistake: parse.h). The reading checks again what the
// grammar already demands (a chosen command, its required values); should it
// ever find a gap, the mistake is shown with the root usage line.
// Values, owned; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/parse.h"
#include "core/restore/at.h"

namespace ferrolune::cli {

using Path = std::filesystem::path;

namespace cmd {

struct Init {
  std::optional<std::string> cloud;
  std::optional<Path> local;
  std::optional<Path> s3_config;
  std::vector<Path> source;
  bool machine = false;
};
struct SignIn { std::string cloud; };
struct RequestCode {
  std::string cloud;
  std::optional<std::string> email;
};
struct Computers { std::string cloud; };
struct Recover {
  std::optional<std::string> cloud;
  std::optional<Path> local;
  std::optional<Path> s3_config;
  bool machine = false;
};
struct Trust {};
struct TrustClock {};
struct ConfirmWords { bool machine = false; };
struct Words {};
struct ContinueAsThisMac {};
struct Backup {
  bool json = false;
  bool full = false;
};
struct QuietHours {
  std::optional<std::string> start;
  std::optional<std::string> end;
};

struct Block { std::optional<std::string> name; };
struct Unblock { std::string name; };
using NetworkCommand = std::variant<Block, Unblock>;
struct Network { std::optional<NetworkCommand> command; };

struct Add { std::string name; };
struct Skip { std::string name; };
using DrivesCommand = std::variant<Add, Skip>;
struct Drives { std::optional<DrivesCommand> command; };

struct Status { bool json = false; };
struct Pause { std::optional<uint64_t> minutes; };
struct Resume {};
struct Snapshots { bool json = false; };
struct Ls {
  Path path;
  std::optional<restore::At> at;
};
struct Versions {
  Path path;
  bool json = false;
};
struct Search {
  std::string name;
  std::optional<restore::At> at;
  std::optional<uint64_t> limit;
  bool json = false;
};
struct Restore {
  std::optional<Path> path;
  Path to;
  std::optional<restore::At> at;
};
struct Why { Path path; };
struct Footprint { bool json = false; };
struct Reclaim {};
struct Activity {
  uint64_t days = 30;
  uint64_t limit = 200;
  bool json = false;
};
struct Access {};
struct Doctor {
  std::optional<Path> to;
  bool json = false;
};
struct Uninstall { bool plan = false; };
struct Check { double sample = 0.05; };
struct Prune {};

struct On {};
struct Off {};
using TwoStepCommand = std::variant<On, Off>;
struct TwoStep { TwoStepCommand command; };

struct Daemon {};
struct Health {};
struct RefusedVersions {};

}  // namespace cmd

// In the order of the grammar.
using CliCommand =
    std::variant<cmd::Init, cmd::SignIn, cmd::RequestCode, cmd::Computers,
                 cmd::Recover, cmd::Trust, cmd::TrustClock, cmd::ConfirmWords,
                 cmd::Words, cmd::ContinueAsThisMac, cmd::Backup, cmd::QuietHours,
                 cmd::Network, cmd::Drives, cmd::Status, cmd::Pause,
                 cmd::Resume, cmd::Snapshots, cmd::Ls, cmd::Versions,
                 cmd::Search, cmd::Restore, cmd::Why, cmd::Footprint,
                 cmd::Reclaim, cmd::Activity, cmd::Access, cmd::Doctor,
                 cmd::Uninstall, cmd::Check, cmd::Prune, cmd::TwoStep,
                 cmd::Daemon, cmd::Health, cmd::RefusedVersions>;

struct Cli {
  CliCommand command;
};

// A gap between what the parser accepted and what the record needs.
struct ConversionError {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return message; }
};

// Reads the chosen command out of the parsed values.
Result<CliCommand> command_from(const Matches& root);

// The mistake of a conversion error, with the root usage line.
Exit format_parse_error(const ConversionError& e, const Style& style);

// `args` as the process got them, argument zero included.
std::variant<Cli, Exit> parse_cli(std::span<const std::string> args, const Styles& styles);

}  // namespace ferrolune::cli
