// The fuzzer's bytes as the plaintext of the objects under "snapshots/",
// sealed under a fixed key set so that the readers behind the tag see them:
//   - as a snapshot object: it opens only as a snapshot that names itself
//     by its object name, and such a snapshot is saved and read back
//     unchanged;
//   - as a marker, under each kind word: a taken-back marker or a prune note
//     is written again and reads back the same; anything else is Unreadable,
//     never a failure.
#include <cstdint>
#include <string_view>

#include "core/repo/markers.h"
#include "core/repo/snapshot.h"
#include "tests/fuzz/fixed_keys.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace ferrolune;
using fuzz::check;

constexpr std::string_view kName = "0123456789abcdef0123456789abcdef";

void as_snapshot(const keys::Keys& keys, ByteView plain) {
  auto read = repo::open_snapshot(keys, kName, keys.seal(repo::kSnapshotKind, plain));
  if (!read) return;
  check(read->id == kName);
  auto sealed = repo::seal_snapshot(keys, *read);
  if (!sealed) return;  // a text that is not UTF-8 cannot be written
  auto again = repo::open_snapshot(keys, kName, *sealed);
  check(again && *again == *read);
}

void as_marker(const keys::Keys& keys, std::string_view kind, ByteView plain) {
  repo::Marker marker = repo::read_marker(keys, keys.seal(kind, plain));
  if (auto* back = std::get_if<repo::Marker::TakenBack>(&marker.value)) {
    check(kind == repo::kTakenBackKind);
    check(repo::read_marker(keys, repo::seal_taken_back(keys, back->id, back->seq)) == marker);
  } else if (auto* pruned = std::get_if<repo::Marker::Pruned>(&marker.value)) {
    check(kind == repo::kPrunedKind);
    auto sealed = repo::seal_prune_note(keys, *pruned->note);
    if (sealed) check(repo::read_marker(keys, *sealed) == marker);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const keys::Keys& keys = fuzz::fixed_keys();
  ByteView plain(data, size);
  as_snapshot(keys, plain);
  as_marker(keys, repo::kTakenBackKind, plain);
  as_marker(keys, repo::kPrunedKind, plain);
  as_marker(keys, repo::kSnapshotKind, plain);
  return 0;
}
