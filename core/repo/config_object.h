// The backup's `config` object: reading it when a backup is opened, and
// telling a damaged object from a key that doesn't fit.
//
// The object holds nothing the data depends on: only its version is used,
// to refuse backups of a newer format. So when it does not open, the other
// sealed objects decide. If one of the first kProbesPerKind snapshots, index
// segments or leases listed opens with the same key set, the key is right
// and the object is damaged: the backup opens as the format this program
// writes, and the check names the damage. If none opens, the key is wrong.
// Nothing is ever written to storage here, so a damaged object stays as it
// is for the check to find, and every backup stays as today's readers read
// it.
//
// Errors: "no backup found here" (caused by the store's 404) when storage
// answers that there is no such object; any other failure to get it (out of
// reach, refusing the keys, a folder away) as the store gave it; repo::ForGood WrongKey and NewerVersion; the JSON
// reader's error; a failure of storage while the other objects are tried,
// which may pass, so it is never turned into a wrong key.
//
// Thread-safety: plain functions; the store must be safe to share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/repo/repo_records.h"
#include "core/store/store.h"

namespace ferrolune::repo {

// How many objects of each kind are tried before the key is called wrong.
inline constexpr size_t kProbesPerKind = 2;

// What the check says of a damaged `config`, after its key.
inline constexpr std::string_view kConfigDamaged =
    "doesn't open, though the rest of the backup opens with this key. Nothing depends on it: "
    "every snapshot can still be restored";

// The configuration to open the backup with; a damaged object gives the
// format this program writes.
Result<RepoConfig> read_config(store::Store& store, const keys::Keys& keys);

// kConfigDamaged when the stored object no longer opens with a key set
// known to be this backup's; none when it opens or storage lacks it (a
// backup gone from where it was is not damage). Other failures of storage
// are returned.
Result<std::optional<std::string>> config_damage(store::Store& store, const keys::Keys& keys);

}  // namespace ferrolune::repo
