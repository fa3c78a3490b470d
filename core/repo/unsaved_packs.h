// The packs that passes of this computer stored and then failed before a
// snapshot could name them: a full disk that a pass filled stays full while
// they stay. Each failed pass adds its packs to the note unsaved-packs (one
// pack object key and "\n" a line); a prune that finds no snapshot in
// storage gives back the packs it names, since nothing can need them, and
// any prune that ends well forgets the note (its own walk judges every pack
// from then on). A note that does not open reads as empty: the packs then
// wait for the prune's usual rules.
//
// Thread-safety: the backup pass and the prune, which the handle's pruning
// flag keeps apart.
#pragma once

#include <set>
#include <span>
#include <utility>

#include "base/bytes.h"
#include "core/pack/pack.h"
#include "core/repo/repo.h"

namespace ferrolune::repo {

// Adds `packs` to the note; a failure to write only leaves them to the
// prune's usual rules.
void note_unsaved_packs(const Repo& repo, std::span<const std::pair<Id16, pack::Tier>> packs);
// The ids the note names.
std::set<Id16> unsaved_packs(const Repo& repo);
void forget_unsaved_packs(const Repo& repo);

}  // namespace ferrolune::repo
