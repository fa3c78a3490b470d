// The snapshot a restore works from, and the note that tells the person
// when it is not the obvious one.
//
// Named with an At, a snapshot is used as it is: no catch-up, no guard, no
// completeness test. Named by nothing, the newest complete snapshot of this
// computer is chosen, and the choice refuses to guess from storage that
// looks rolled back or holds snapshot objects that will not open; each
// refusal tells the person to name a snapshot, which skips every guard.
//
// Two steps belong to code that is built elsewhere and are taken as seams:
// catching up with storage (skipped while none is given) and the test of
// whether a snapshot needs blobs the local index lacks (a walk of its trees
// through the local index while none is given).
//
// Thread-safety: one call at a time per handle is the caller's business; the
// functions keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/repo/repo.h"
#include "core/restore/at.h"

namespace ferrolune::restore {

// The newest snapshot this computer made under an earlier identity.
struct Former {
  std::string naming;  // At::naming within the whole list
  uint64_t seq = 0;
  std::string host;
  // Saved on this very computer before it was set up again (a recovery or
  // a copied state folder gave it its current identity), not by another.
  bool earlier_set_up = false;
  bool operator==(const Former&) const = default;
};

struct Chosen {
  repo::Snapshot snapshot;
  // Newer snapshots of the computer were passed over for needing data
  // that is gone.
  bool fell_back = false;
  uint64_t passed_time = 0;            // the newest passed over, when fell_back
  std::vector<uint64_t> passed_over;   // newest first
  std::optional<Former> former;
  // Named by the person, a snapshot another computer saved under another
  // name than this computer's: that name, so that its files aren't taken
  // for this computer's.
  std::optional<std::string> whose;

  // One or two sentences for the person, or none.
  std::optional<std::string> note() const;
};

// Brings the local index in line with storage; `stop` is asked between
// steps. control::Busy means another job holds the index, which stays.
using CatchUp = std::function<Result<void>(const repo::Check& stop)>;
// Whether the snapshot needs blobs the local index does not hold.
using IsShort = std::function<Result<bool>(repo::Repo& repo, const repo::Snapshot& snapshot)>;

struct ChoiceSeams {
  CatchUp catch_up;  // none: the index is taken as it is
  IsShort is_short;  // none: reach::is_short over the local index
};

Result<Chosen> choose(repo::Repo& repo, const std::optional<At>& at,
                      const ChoiceSeams& seams = {});

// Whether this computer saved `snapshot` before it was set up again (a
// recovery, or a copy of its state folder, gave it the identity it has
// now): one of its own under another identity, and under this computer's
// name. Such a snapshot names no other computer.
bool saved_before_set_up(const repo::Repo& repo, const repo::Snapshot& snapshot);

// A snapshot's time for people, in the local time zone: "Mar 5, 9:07 AM".
std::string snapshot_time_text(uint64_t unix_seconds);

}  // namespace ferrolune::restore
