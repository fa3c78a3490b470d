// Restoring a snapshot, or one file or folder of it, under a destination.
//
// Two stages. Planning reads the saved trees and lists every folder, file
// and link to create and every place each blob's bytes go; nothing is
// written while planning. Writing then makes the folders, fills each file
// under a temporary name beside its final one ("." + 32 hex digits +
// ".ferrolune") from blobs loaded pack by pack, and renames it into place,
// so nothing half-written ever carries a final name.
//
// A restore may be stopped and run again: a file whose size, mode, time and
// chunk hashes already match is neither fetched nor written (a saved
// attribute it lost is set on it again where it is), a link with
// its saved target and time is left as it is, and the temporary leftovers
// of an earlier run are swept from every folder the restore makes or
// enters. One bad file does not stop the rest: failures are collected and
// reported together as restore::Incomplete. While a cold pack
// it needs is still being thawed, a restore returns Waiting at once, before
// writing anything.
//
// A restore that can't fit on the disk that holds its destination is
// refused before anything is asked or written (room_internal.h). A file
// that fails for want of room all the same (the disk filled meanwhile, or a
// file is replaced on a disk without room for both at once) has its
// temporary removed at once, where other failures leave theirs.
//
// Names that could escape the destination or hit a sibling ("", ".", "..",
// anything holding "/" or a NUL byte) and link targets holding a NUL are
// refused.
//
// Thread-safety: one restore per call; the progress is shared with whoever
// reports on it and is read with atomic loads. Blob writes arrive from the
// loader's threads; each opens its own handle and writes positionally, and
// the blobs of one file are written by one thread at a time (file_writes.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/control/control.h"
#include "core/repo/repo.h"
#include "core/repo/tree.h"
#include "core/restore/choose.h"

namespace ferrolune::restore {

struct PlannedFile {
  std::filesystem::path path;
  std::vector<tree::Xattr> xattrs;  // without the not-whole mark
  std::vector<tree::ChunkRef> chunks;
  int64_t mtime = 0;  // nanoseconds since 1970
  uint64_t size = 0;
  uint32_t mode = 0;  // only mode & 07777 is ever applied
};

struct PlannedFolder {
  std::filesystem::path path;
  int64_t mtime = 0;
  uint32_t mode = 0;
  std::vector<tree::Xattr> xattrs;
  // A backed-up folder itself or one above it: given its mode and time
  // where that can be done, with no failure where it can't (a restore over
  // the original doesn't own the folders at the top of the disk).
  bool on_root_path = false;
};

struct PlannedLink {
  std::filesystem::path path;
  std::string target;  // as saved
  int64_t mtime = 0;   // the link's own, in ns since 1970
};

// One spot a blob's bytes go to.
struct Place {
  Id16 id{};
  uint64_t offset = 0;
  uint32_t file = 0;  // index into Plan::files
};

using Failure = std::pair<std::string, std::string>;  // path, text

// How many of the files saved while they kept changing a restore names.
inline constexpr size_t kNotWholeNamed = 5;

struct Plan {
  std::vector<PlannedFolder> folders;  // each after everything inside it, and
                                       // after every folder it holds
  std::vector<PlannedFile> files;
  std::vector<PlannedLink> links;
  std::vector<Place> places;
  std::vector<Failure> failures;
  // Of the failures, the paths of folders and of links; the others are
  // files'.
  std::vector<std::string> failed_folders;
  std::vector<std::string> failed_links;
  uint64_t not_whole = 0;
  // Where the first kNotWholeNamed of those files go.
  std::vector<std::string> not_whole_paths = {};
  bool case_insensitive = false;

  // The places of `id`; the places must be sorted by id.
  std::span<const Place> places_of(const Id16& id) const;
};

// The files a stopped restore had begun and not finished: their temporary
// files stay (the next restore into the same place sweeps them), all of
// them below `folder`.
struct Unfinished {
  uint64_t files = 0;
  std::filesystem::path folder;  // empty when there are none
  bool operator==(const Unfinished&) const = default;
};

// Shared with the caller for the length of a restore.
struct RestoreProgress {
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<uint64_t> bytes_total{0};
  std::atomic<uint64_t> files{0};
  // Planned files under their final names: found in place, or written and
  // renamed into place by this restore.
  std::atomic<uint64_t> files_whole{0};
  // Written only by a restore that returns control::Stopped, just before it
  // returns; read it after the call.
  Unfinished unfinished;
};

struct Waiting {
  uint64_t packs_pending = 0;
  uint64_t packs_total = 0;
  bool operator==(const Waiting&) const = default;
};
struct Done {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t not_whole = 0;
  uint64_t replaced = 0;  // files that were at their final names and were replaced
  uint64_t links = 0;     // symbolic links made, which `files` doesn't count
  // Of `files` and `bytes`: the files found already as saved at their final
  // names, which were left as they were.
  uint64_t in_place = 0;
  uint64_t in_place_bytes = 0;
  // Of `links`: the links found already as saved, left as they were.
  uint64_t links_in_place = 0;
  // Where the first of the `not_whole` files went, for the person to open.
  std::vector<std::string> not_whole_paths = {};
  bool operator==(const Done&) const = default;
};
using Outcome = std::variant<Waiting, Done>;

// How a plan is handed over in pieces, so that a restore of many files
// never holds them all: `each` gets the plan whenever it holds `most_files`
// files, and once more at the end, and may empty its files and places (the
// folders, links and failures stay). Its first error ends the planning.
struct PieceOptions {
  size_t most_files = SIZE_MAX;
  std::function<Result<void>(Plan&)> each;
};

// Plans the snapshot (`path` absent) or one saved absolute path into
// `destination`. Reads trees only.
Result<void> plan_in_pieces(repo::Repo& repo, const repo::Snapshot& snapshot,
                            const std::optional<std::string>& path,
                            const std::filesystem::path& destination, Plan& plan,
                            const PieceOptions& pieces);
Result<Plan> plan(repo::Repo& repo, const repo::Snapshot& snapshot,
                  const std::optional<std::string>& path, const std::filesystem::path& destination);

// Catches up (through `catch_up` when given), holds the work lock for
// reading, plans and writes. Errors: control::Stopped (with what it left in
// `progress`), restore::Incomplete, the refusal of a restore that can't fit,
// or whatever ended the restore early.
Result<Outcome> restore(repo::Repo& repo, const repo::Snapshot& snapshot,
                        const std::optional<std::string>& path,
                        const std::filesystem::path& destination, control::Control& control,
                        RestoreProgress& progress, const CatchUp& catch_up = {});

// Files handed over at once by restore(): all a restore holds per file is
// for one piece, so this bounds its memory whatever the file count.
inline constexpr size_t kPieceFiles = 50'000;

// restore() after its catch-up, with the work lock already held, planning
// and writing `piece_files` files at a time.
Result<Outcome> write_in_pieces(repo::Repo& repo, const repo::Snapshot& snapshot,
                                const std::optional<std::string>& path,
                                const std::filesystem::path& destination,
                                control::Control& control, RestoreProgress& progress,
                                size_t piece_files) FL_REQUIRES_SHARED(repo.work_lock());

// Temporary names: "." + 32 lower-case hex digits + ".ferrolune". One
// restore draws a random prefix once and counts up in the remaining digits,
// so naming costs no system call; a name already taken gets a fresh prefix.
class TemporaryNames {
 public:
  TemporaryNames();
  std::string next();
  void renew();

 private:
  std::atomic<uint64_t> prefix_;
  std::atomic<uint64_t> counter_{0};
};

// Removes the restore leftovers (not folders) directly in `folder`; every
// failure is passed over.
void sweep_leftovers(const std::filesystem::path& folder);

// A name as people read it in a refusal: quoted, with quotes, backslashes
// and control characters escaped and bytes that are not UTF-8 as \xHH.
std::string quoted(std::string_view name);

}  // namespace ferrolune::restore
