// The refused versions: versions of the program never to be taken again,
// or not before a time, kept in the update folder's anchored note "refused".
//
// The note holds one entry a line, joined by "\n": the version alone when
// refused for good, else "{version} {until}" with until in decimal unix
// seconds. Reading is lenient, since the note outlives versions: a "\r" at
// a line's end is dropped, a line that is empty or starts with a blank is
// skipped, a second piece that is no decimal number leaves the entry
// refused for good, and further pieces are ignored. Thread-safe: no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/keys.h"
#include "core/repo/notes.h"

namespace ferrolune::update {

struct RefusedEntry {
  std::string version;
  std::optional<uint64_t> until;  // none: refused for good
  bool operator==(const RefusedEntry&) const = default;

  // Whether the entry still refuses at `now` (until must lie above it).
  bool in_force(uint64_t now) const { return !until || *until > now; }
};

// The entry one line gives; none for a line that gives none.
std::optional<RefusedEntry> parse_refused_line(std::string_view line);
std::vector<RefusedEntry> parse_refused(std::string_view text);
// The line for an entry.
std::string format_refused(const RefusedEntry& entry);

// The versions refused at `now`, in note order, from the note in the update
// folder `folder`; empty when the note is missing or doesn't open.
std::vector<std::string> refused_versions(const std::filesystem::path& folder,
                                          const keys::Keys& keys, repo::Anchor& anchor,
                                          uint64_t now);

}  // namespace ferrolune::update
