// Which code may change what the program protects: the desktop app, signed
// by the maker.
//
// On Linux a signed manifest (manifest.h) stands in for a code signature,
// and a requirement text names the maker's team and the signing identifier
// the code must have. Running code is found by process id (the parent, or a
// socket's peer through SO_PEERCRED), pinned with a pidfd, and its
// executable as it runs is hashed; its start time must be the same before
// and after, so that a process that ended and gave its id to another is
// never taken for it. The hardened runtime is the manifest's flag for that
// code and no tracer attached.
//
// Linux keeps no wall between one user's processes, so two stand-ins hold
// the app's place: a person at a terminal (standard input and standard error
// both terminals) for the front end's gate, and for the agent's peer check a
// peer of this same user that runs this same program, known by its content
// (this_program.h), which runs app-only requests only after passing its own
// gate. A build whose team identifier is
// ill-formed trusts nothing.
//
// The checks answer with a bool and never fail: any system failure reads as
// not satisfied. Thread-safe: no state.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "update/maker.h"

namespace ferrolune::codesign {

inline constexpr std::string_view kAppIdentifier = "com.ferrolune.app";
inline constexpr std::string_view kAgentIdentifier = "com.ferrolune.agent";

// anchor apple generic and certificate leaf[subject.OU] = "{team}" and
// identifier "{identifier}"
std::string requirement_text(std::string_view team, std::string_view identifier);

struct Requirement {
  std::string text;
  std::optional<std::filesystem::path> expected_bundle;
  bool hardened_runtime = false;
  bool check_links = false;
};

// For the app: hardened runtime, no expected bundle; none when the maker's
// team identifier is ill-formed.
std::optional<Requirement> app_requirement(const Maker& maker = built_in_maker());

// What a running process is known by.
struct GuestAttributes {
  pid_t pid = 0;
};

bool check_guest(const GuestAttributes& guest, const Requirement& requirement,
                 const Maker& maker = built_in_maker());
bool check_parent(const Requirement& requirement, const Maker& maker = built_in_maker());
bool check_peer(int socket, const Requirement& requirement, const Maker& maker = built_in_maker());
bool check_static(const std::filesystem::path& code, std::string_view requirement,
                  const Maker& maker = built_in_maker());

// Whether the standard input and standard error are both terminals: a person
// is typing.
bool at_terminal();

bool parent_is_not_app(const Maker& maker = built_in_maker());
bool peer_is_not_app(int socket, const Maker& maker = built_in_maker());

// A copy of the app kept to go back to is still the maker's: the bundle and
// its command-line executable.
Result<void> kept_copy_is_signed(const std::filesystem::path& bundle,
                                 const Maker& maker = built_in_maker());

bool check_bundle_path(const std::filesystem::path& expected_bundle, bool check_links,
                       const std::filesystem::path& code_path);
bool bundle_links_are_safe(const std::filesystem::path& bundle);

}  // namespace ferrolune::codesign
