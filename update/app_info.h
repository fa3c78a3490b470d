// Facts about an app bundle and the executable running from one: the
// bundle's version and the public key that signs instructions about
// updates, both read from its Info.plist searched as plain text.
//
// The running version is the version of the "Ferrolune.app" bundle around
// the running executable, or this program's own when it runs from no such
// bundle (or one whose Info.plist has no version). Thread-safe: no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/repo/instruction.h"

namespace ferrolune::update {

inline constexpr std::string_view kBundleName = "Ferrolune.app";
inline constexpr std::string_view kInfoPlist = "Contents/Info.plist";

// This program's own version, for when there is no app around it.
std::string_view program_version();

struct AppInfo {
  std::filesystem::path path;  // the bundle folder
  std::string version;         // CFBundleVersion
  std::optional<instruction::UpdateKey> update_key;  // SUPublicEDKey, when 32 bytes

  // None when the Info.plist can't be read or has no version.
  static std::optional<AppInfo> read(const std::filesystem::path& bundle);
};

// The trimmed string an Info.plist gives for `key`; none when the key, its
// <string> or its end is missing, or the value is empty.
std::optional<std::string> plist_string(std::string_view text, std::string_view key);

// The nearest of `exe` and its ancestors named exactly "Ferrolune.app".
std::optional<std::filesystem::path> bundle_around(const std::filesystem::path& exe);

// The running executable as the system reports it; none when it can't.
std::optional<std::filesystem::path> running_executable();

// The version of the bundle around the running executable, looked up
// afresh, or program_version().
std::string installed_version();

}  // namespace ferrolune::update
