// Which snapshot a person means: a snapshot number, and optionally the
// beginning of the snapshot's id for when several share the number.
//
// Read from the text of an `--at` option: "12", "+12" or "12/3f2a". No
// selector at all means the newest snapshot, so there is no word for it.
// Snapshot numbers repeat when computers share a backup, so a bare number
// may name several snapshots: `pick` refuses to guess, and `spelled` gives
// the form that names exactly one.
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/repo/snapshot.h"

namespace ferrolune::restore {

struct At {
  uint64_t seq = 0;
  // Hexadecimal digits kept exactly as typed (either case).
  std::optional<std::string> prefix;

  // The number, or the number, a "/" and one or more hexadecimal digits.
  static Result<At> from_str(std::string_view text);

  // The one snapshot of `list` this names, none, or an error naming every
  // match when there are several. Ids are lower case, so a prefix typed in
  // capitals matches nothing.
  Result<std::optional<repo::Snapshot>> pick(std::vector<repo::Snapshot> list) const;
  // The same, none being the failure "no snapshot {}" with the selector as
  // typed: the answer whoever looks, since a number that never was and one
  // that retention let go are both simply not there.
  Result<repo::Snapshot> pick_one(std::vector<repo::Snapshot> list) const;

  // "{seq}/{first 8 characters of the id}".
  static std::string spelled(const repo::Snapshot& snapshot);
  // What a request's `seq` and id prefix name: none without a number (a
  // prefix alone names nothing).
  static std::optional<At> named(std::optional<uint64_t> seq, std::optional<std::string> prefix);

  // The bare number while it is unique in `list`, else the spelled form.
  static std::string naming(const repo::Snapshot& snapshot,
                            const std::vector<repo::Snapshot>& list);

  bool operator==(const At&) const = default;
};

// The refusal of `text` as a selector.
Error not_a_snapshot(std::string_view text);

}  // namespace ferrolune::restore
