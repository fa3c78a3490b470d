// Markers: the objects a computer leaves under "snapshots/" before a snapshot
// leaves storage, so that every computer that had seen it can tell a removal
// that was meant from storage going back in time.
//
// A marker's key is "snapshots/" + 32 lower-case hex digits + ".taken-back".
//   taken back  named by the snapshot's id; holds "{id} {seq}" sealed with
//               the kind word "taken back" (taking it back twice overwrites
//               the marker);
//   pruned      a fresh name; holds a PruneNote's compact JSON sealed with the
//               kind word "pruned".
// A marker that opens under neither kind, or whose content does not read, is
// Unreadable: callers pass over it.
//
// Plain values and pure functions; thread-safe. A Pruned marker shares its
// note, which is never changed once read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/json/json_record.h"

namespace ferrolune::repo {

inline constexpr std::string_view kMarkerSuffix = ".taken-back";
inline constexpr std::string_view kTakenBackKind = "taken back";
inline constexpr std::string_view kPrunedKind = "pruned";

// What a prune removes, left in storage before it removes anything.
struct PruneNote {
  // The snapshots removed, (id, seq); empty when only segments go.
  std::vector<std::pair<std::string, uint64_t>> snapshots;
  // Index segment names (32 hex digits, without "index/").
  std::vector<std::string> segments;
  bool operator==(const PruneNote&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<PruneNote>("PruneNote", field("snapshots", &PruneNote::snapshots, required),
                             field("segments", &PruneNote::segments, required));
  }
};

// A marker once read.
struct Marker {
  struct TakenBack {
    std::string id;
    uint64_t seq = 0;
    bool operator==(const TakenBack&) const = default;
  };
  struct Pruned {
    std::shared_ptr<const PruneNote> note;
    bool operator==(const Pruned& o) const { return *note == *o.note; }
  };
  struct Unreadable {
    bool operator==(const Unreadable&) const = default;
  };
  std::variant<TakenBack, Pruned, Unreadable> value;
  bool operator==(const Marker&) const = default;
};

// Whether a read failed because storage no longer has the object (a 404
// refusal in the chain): listed objects deleted before they are read.
bool is_gone(const Error& e);

// Whether a key listed under "snapshots/" is a marker rather than a snapshot.
bool is_marker_key(std::string_view key);
// "snapshots/" + name + ".taken-back".
std::string marker_key(std::string_view name);

// The sealed content of each kind of marker.
Bytes seal_taken_back(const keys::Keys& keys, std::string_view id, uint64_t seq);
Result<Bytes> seal_prune_note(const keys::Keys& keys, const PruneNote& note);

// Reads a marker's sealed bytes: a taken-back text first, then a prune note;
// never fails.
Marker read_marker(const keys::Keys& keys, ByteView sealed);

}  // namespace ferrolune::repo
