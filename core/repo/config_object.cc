#include "core/repo/config_object.h"

#include "base/error_kinds.h"
#include "core/index/segment_object.h"
#include "core/repo/lease.h"
#include "core/repo/markers.h"
#include "core/repo/snapshot.h"
#include "core/repo/state_folder.h"

namespace ferrolune::repo {
namespace {

struct Probe {
  std::string_view prefix;
  std::string_view kind;
};

// Objects sealed with the same key set as `config`, written by every pass
// and every lease: one of them opening proves the key right.
constexpr Probe kProbes[] = {
    {kSnapshotsPrefix, kSnapshotKind},
    {index::kSegmentPrefix, index::kSegmentKind},
    {lease::kLeasePrefix, lease::kLeaseKind},
};

// Whether one of the first few objects of the probe's kind opens. An
// object deleted since the listing (a lease let go) is passed over.
Result<bool> opens_any(store::Store& store, const keys::Keys& keys, const Probe& probe) {
  size_t tried = 0;
  for (const store::ObjectInfo& info : FL_TRY(store.list(probe.prefix))) {
    if (tried == kProbesPerKind) break;
    if (!is_object_name(info.key)) continue;  // markers and what isn't ours
    ++tried;
    Result<Bytes> sealed = store.get(info.key);
    if (!sealed) {
      if (is_gone(sealed.error())) continue;
      return fail(std::move(sealed).error());
    }
    if (keys.open(probe.kind, *sealed)) return true;
  }
  return false;
}

Result<bool> key_opens_the_rest(store::Store& store, const keys::Keys& keys) {
  for (const Probe& probe : kProbes) {
    if (FL_TRY(opens_any(store, keys, probe))) return true;
  }
  return false;
}

// Only storage that answered can hold no backup; any other failure (out of
// reach, refusing the keys, a folder away) is told as itself.
Error no_backup_or(Error failure) {
  const store::Refused* refused = store::find_refused(failure);
  if (!refused || refused->status != 404) return failure;
  return Error::text("no backup found here").caused_by(failure);
}

}  // namespace

Result<RepoConfig> read_config(store::Store& store, const keys::Keys& keys) {
  auto sealed = store.get(kConfigKey);
  if (!sealed) return fail(no_backup_or(std::move(sealed.error())));
  auto plain = keys.open(kConfigKind, *sealed);
  if (!plain) {
    if (!FL_TRY(key_opens_the_rest(store, keys))) return fail(ForGood{ForGood::Reason::WrongKey});
    RepoConfig derived;
    derived.version = kFormatVersion;
    return derived;
  }
  RepoConfig config = FL_TRY(json::deserialize_json<RepoConfig>(as_text(*plain)));
  if (config.version > kFormatVersion) return fail(ForGood{ForGood::Reason::NewerVersion});
  return config;
}

Result<std::optional<std::string>> config_damage(store::Store& store, const keys::Keys& keys) {
  auto sealed = store.get(kConfigKey);
  if (!sealed) {
    if (is_gone(sealed.error())) return std::optional<std::string>();
    return fail(std::move(sealed).error());
  }
  if (keys.open(kConfigKind, *sealed)) return std::optional<std::string>();
  return std::optional<std::string>(kConfigDamaged);
}

}  // namespace ferrolune::repo
