// The snapshot record as it travels outside storage: in the agent's
// `snapshots` reply (a list of JSON values under `records`), read back by the
// front end, and printed by the front end as compact text (a list of
// snapshots, or the counts of a pass alone).
//
// These are the stored form key for key, so one writer and one reader serve
// storage, replies and output: keys in declaration order in text (sorted in a
// value), unknown keys skipped, both the object and the array form read.
// Only the record is here; listing, saving and sealing snapshots belong to the
// repository handle. Writing cannot fail: `Root::path` is a path held as
// text, filled through records::path_text. Plain values; thread-safe as
// values are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/json/json_record.h"

namespace ferrolune::repo {

// One backed-up folder of a snapshot.
struct Root {
  std::string path;
  Id16 tree{};                        // the id of the folder's top tree
  std::optional<std::string> volume;  // the drive the folder lies on, if external
  bool operator==(const Root&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Root>("Root", field("path", &Root::path, required),
                        field("tree", &Root::tree, required),
                        field("volume", &Root::volume, defaulted, omit_none));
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
};

// The list of snapshots under `records` in the agent's `snapshots` reply
// (used up). A reply without `records` fails as a null where a sequence was
// expected; one bad snapshot fails the whole list.
Result<std::vector<Snapshot>> snapshots_from_reply(json::Value reply);

}  // namespace ferrolune::repo
