// The keeper of anchored-note digests that the agent and the front end use:
// each note's digest is a line of the keychain item (keychain.h), which
// lives outside the state folder, so an older copy of a note put back in
// its place reads as absent.
//
// read answers the digest kept for a note's path, or none when there is no
// item, the item cannot be read, or it holds nothing for the path; it takes
// no lock. write sets (or, given none, removes) the digest of one path by
// reading the whole item, changing that entry and writing the item back; a
// write that would change nothing writes nothing. Without an item every
// write fails ("there's no key on this computer to hold a note to"): anchors
// never create the item.
//
// Thread-safety: writes are serialised within the process by one mutex
// shared by every KeychainAnchor, and between processes by an exclusive
// flock on "anchor.lock" in the state folder, waited for up to a minute.
// When no lock can be had (no home folder, no state folder, a lock file that
// does not open) the write goes on under the mutex alone; when another
// process holds it past the wait, the write fails (kAnchorLockBusy) rather
// than lose that process's note.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/repo/notes.h"
#include "core/state/state_folder.h"

namespace ferrolune::anchor {

inline constexpr std::string_view kAnchorLockBusy =
    "another Ferrolune process has held anchor.lock in the state folder for a minute; try again "
    "when it's done";

class KeychainAnchor final : public repo::Anchor {
 public:
  // The keeper and the state folder of this home folder.
  explicit KeychainAnchor(config::Home home = config::real_home()) : home_(std::move(home)) {}

  std::optional<std::string> read(const std::filesystem::path& path) override;
  Result<void> write(const std::filesystem::path& path, std::optional<std::string> digest) override;

 private:
  config::Home home_;
};

}  // namespace ferrolune::anchor
