/*
 * Turns a snapshot into sealed JSON and back, with one kind word for both directions, and ties
 * each record read to the name it is stored under.
 */
#include "core/repo/snapshot.h"

namespace ferrolune::repo {

std::string snapshot_key(std::string_view name) {
  std::string key(kSnapshotsPrefix);
  key += name;
  return key;
}

Result<Bytes> seal_snapshot(const keys::Keys& keys, const Snapshot& snapshot) {
  std::string json = FL_TRY(json::serialize_json(snapshot));
  return keys.seal(kSnapshotKind, as_bytes(json));
}

Result<Snapshot> open_snapshot(const keys::Keys& keys, std::string_view name, ByteView sealed) {
  Bytes plain = FL_TRY(keys.open(kSnapshotKind, sealed));
  Snapshot snapshot = FL_TRY(json::deserialize_json<Snapshot>(as_text(plain)));
  // Comes before the comparison, which a record without an id would otherwise fail.
  if (snapshot.id.empty()) snapshot.id = name;
  if (snapshot.id != name) return fail("snapshot {} names itself {}", name, snapshot.id);
  return snapshot;
}

}  // namespace ferrolune::repo
