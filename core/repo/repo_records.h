// The records the repository handle reads when a backup is opened: the
// backup's configuration object in storage, and the copied-from note.
//
// RepoConfig is written once, when the backup is created, as compact JSON
// sealed with the kind word "config"; every key is required on reading and
// unknown keys are skipped, so later versions may add some. Only `version`
// is used after reading. Copied records that the state folder was cloned
// onto this Mac or restored from an older copy. Plain values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_record.h"

namespace ferrolune::repo {

// The format this program writes, and the newest it opens (0 and 1 too).
inline constexpr uint32_t kFormatVersion = 2;
inline constexpr std::string_view kConfigKey = "config";
inline constexpr std::string_view kConfigKind = "config";

struct RepoConfig {
  uint32_t version = 0;
  std::string repo_id;
  int64_t created_unix = 0;
  bool operator==(const RepoConfig&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<RepoConfig>("RepoConfig", field("version", &RepoConfig::version, required),
                              field("repo_id", &RepoConfig::repo_id, required),
                              field("created_unix", &RepoConfig::created_unix, required));
  }
};

struct Copied {
  std::string kind;  // "cloned" or "restored"
  std::string from;
  uint64_t noticed_unix = 0;
  bool accepted = false;
  bool operator==(const Copied&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Copied>("Copied", field("kind", &Copied::kind, required),
                          field("from", &Copied::from, required),
                          field("noticed_unix", &Copied::noticed_unix, required),
                          field("accepted", &Copied::accepted, defaulted));
  }
};

inline constexpr std::string_view kCloned = "cloned";
inline constexpr std::string_view kRestored = "restored";

// The note's record, or none when it does not read as one.
std::optional<Copied> parse_copied(std::string_view text);

}  // namespace ferrolune::repo
