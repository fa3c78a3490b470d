// Snapshots in storage: the record one backup pass leaves, its JSON form, and
// its sealed object under "snapshots/".
//
// A snapshot is compact JSON with its keys in declaration order, sealed with
// the kind word "snapshot" and stored as "snapshots/" + its id. Every key is
// written but a root's `volume` when it has none and its `folders` when it
// has none; the reader skips unknown
// keys, refuses a key given twice or a required one missing, and also takes
// each record as a JSON array of its fields in order. The same records travel
// in the agent's replies (records::SnapshotsReply). Writing cannot fail for
// a record whose texts are UTF-8 (`Root::path` is filled through
// records::path_text).
//
// Object keys under "snapshots/": a snapshot is named by exactly 32 lower-case
// hex digits; a name ending in ".taken-back" is a marker (core/repo/markers.h);
// anything else there is not ours and is passed over.
//
// Plain values and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/json/json_record.h"

namespace ferrolune::repo {

inline constexpr std::string_view kSnapshotsPrefix = "snapshots/";
inline constexpr std::string_view kSnapshotKind = "snapshot";

// The mode and modification time of one folder on a root's path.
struct PathFolder {
  uint32_t mode = 0;  // file type bits and the 12 permission bits
  int64_t mtime = 0;  // nanoseconds since 1970
  bool operator==(const PathFolder&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<PathFolder>("PathFolder", field("mode", &PathFolder::mode, required),
                              field("mtime", &PathFolder::mtime, required));
  }
};

// One backed-up folder of a snapshot.
struct Root {
  std::string path;
  Id16 tree{};                        // the id of the folder's top tree
  std::optional<std::string> volume;  // the drive the folder lies on, if external
  // The folders of `path`, one per part from the top of the disk down to
  // the backed-up folder itself, as the pass found them: the folder's own
  // tree doesn't hold them, and a restore gives them back. Empty in a
  // snapshot written without them, or when one couldn't be read.
  std::vector<PathFolder> folders = {};
  bool operator==(const Root&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Root>("Root", field("path", &Root::path, required),
                        field("tree", &Root::tree, required),
                        field("volume", &Root::volume, defaulted, omit_none),
                        field("folders", &Root::folders, defaulted, omit_empty));
  }
};

// The counts of one pass.
struct SnapshotStats {
  uint64_t files = 0;
  uint64_t dirs = 0;
  uint64_t bytes = 0;
  uint64_t new_bytes = 0;
  uint64_t uploaded_bytes = 0;
  uint64_t skipped = 0;
  uint64_t errors = 0;
  double seconds = 0;  // always finite: a pass's duration
  bool operator==(const SnapshotStats&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<SnapshotStats>("SnapshotStats",
                                 field("files", &SnapshotStats::files, required),
                                 field("dirs", &SnapshotStats::dirs, required),
                                 field("bytes", &SnapshotStats::bytes, required),
                                 field("new_bytes", &SnapshotStats::new_bytes, required),
                                 field("uploaded_bytes", &SnapshotStats::uploaded_bytes, required),
                                 field("skipped", &SnapshotStats::skipped, required),
                                 field("errors", &SnapshotStats::errors, required),
                                 field("seconds", &SnapshotStats::seconds, required));
  }
};

// One backup pass's result.
struct Snapshot {
  std::string id;  // its object name, 32 lower-case hex digits
  uint64_t seq = 0;
  uint64_t time_unix = 0;
  std::string host;
  std::string install;  // the computer id of the computer that saved it
  std::vector<Root> roots;
  SnapshotStats stats;
  std::string tool;  // the saving program and its version
  bool operator==(const Snapshot&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Snapshot>("Snapshot", field("id", &Snapshot::id, defaulted),
                            field("seq", &Snapshot::seq, required),
                            field("time_unix", &Snapshot::time_unix, required),
                            field("host", &Snapshot::host, required),
                            field("install", &Snapshot::install, defaulted),
                            field("roots", &Snapshot::roots, required),
                            field("stats", &Snapshot::stats, required),
                            field("tool", &Snapshot::tool, required));
  }
  // Whose snapshot it is: the computer id that saved it, or for snapshots of
  // programs that wrote none, the computer name.
  const std::string& owner() const { return install.empty() ? host : install; }
};

// "snapshots/" + name.
std::string snapshot_key(std::string_view name);

// The sealed object of a snapshot.
Result<Bytes> seal_snapshot(const keys::Keys& keys, const Snapshot& snapshot);

// The snapshot stored under `name`: the object opens with the kind word,
// reads as a snapshot and names itself `name` (a record without an id takes
// the name). Anything else fails: the object is unreadable, never trusted
// under a name that is not its own.
Result<Snapshot> open_snapshot(const keys::Keys& keys, std::string_view name, ByteView sealed);

}  // namespace ferrolune::repo
