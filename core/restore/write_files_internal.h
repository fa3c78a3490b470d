// The file-level steps of writing a restore (write.cc): positional writes
// that keep holes, times, the in-place test of a planned file, and the
// folders a restore makes or enters, each swept of earlier leftovers.
//
// Internal to core/restore. Functions are thread-safe; a Folders may be
// shared by the restore's workers.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/thread_safety.h"
#include "core/control/control.h"
#include "core/crypto/keys.h"
#include "core/restore/restore.h"
#include "platform/fd.h"

namespace ferrolune::restore {

// The deepest folder that holds both `a` and `b`; `b` when `a` is empty.
std::filesystem::path common_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes `data` at `offset` of a file already sized to its full length,
// leaving out every whole block of `block` bytes that holds only zeros: what
// is never written reads back as zeros and takes no room, so a sparse file
// comes back sparse. The system's error code, or 0.
int write_keeping_holes(int fd, std::span<const uint8_t> data, uint64_t offset, uint64_t block);

// Whether write_keeping_holes of `data` at offset 0 leaves the last block out
// (it is whole and all zeros): then the file is shorter than `data` until it
// is sized.
bool ends_in_hole(std::span<const uint8_t> data, uint64_t block);

// The order in which to read packs, given the first folder (numbered in
// the plan's order) that each pack fills. A pack holds the files of one or
// two folders, and packs written one after the other hold the same ones;
// but only one thread at a time can add a name to a folder, and threads
// that queue for it spin. So the packs read at once come from folders far
// apart: sorted by folder, then dealt out from `lanes` evenly spaced
// points of that order in turn. Gives each pack's index once.
std::vector<size_t> read_order(std::span<const uint32_t> first_folders, size_t lanes);

// Nanoseconds since 1970 as a time to set; a negative time counts as 0.
timespec time_of(int64_t ns);
Result<void> set_mtime(int fd, int64_t ns, const std::filesystem::path& path);

// Whether what lstat found at a planned file's final name is a regular
// file of its planned size, mode and time: the cheap half of the in-place
// test, before its content is read.
bool looks_in_place(const PlannedFile& file, const struct stat& st);

// `path` or the nearest folder above it that exists; empty when none does.
std::filesystem::path nearest_existing(const std::filesystem::path& path);

// Whether the file is already there as planned: a regular file of the
// planned size, mode and time, reached through no link below the
// destination, whose chunks hash as planned. The checkpoint's error when
// the restore is stopped.
Result<bool> already_in_place(control::Control& control, const keys::Keys& keys,
                              const PlannedFile& file, const std::filesystem::path& destination);

// How a planned file stands at its final name, once its saved attributes
// are set again where it lacks them.
enum class Found : uint8_t {
  kNo = 0,     // to be written
  kAsSaved,    // already as saved: left as it is
  kPutBack,    // as saved but for attributes, which are set on it again
  kFailed,     // as saved but for attributes, which couldn't all be set again
};
struct InPlace {
  Found found = Found::kNo;
  std::string failure;  // kFailed: what the restore tells of the file
};

// already_in_place, then the saved attributes: a file as saved in every
// other way that has lost an attribute, or holds another value of one, gets
// them set again where it is, and counts as restored; its data is neither
// loaded nor written. A file whose mode keeps its owner from setting its
// user's attributes is made writable by its owner for the moment, and its
// mode set back. Only what a restore can write counts: an attribute its
// disk or namespace refuses (a new file wouldn't take it either) is passed
// over, so that such a file doesn't read as changed at every restore. Any
// other refusal (no room, a file the restore may not change) fails the
// file, with the words the restore tells it in.
Result<InPlace> found_in_place(control::Control& control, const keys::Keys& keys,
                               const PlannedFile& file, const std::filesystem::path& destination);

// Whether the link is already there as saved: a link with the saved target
// and time, reached through no link below the destination.
bool link_in_place(const PlannedLink& link, const std::filesystem::path& destination);

// Whether nothing is at the destination yet: then no file can be in place
// and no final name can be taken, so the look-ups for either are skipped.
bool fresh_destination(const std::filesystem::path& destination);

// A new file with no name in the folder held open as `at`, to be named once
// it is whole (name_unnamed): a stop or a crash before then leaves nothing
// behind, and it spares the temporary name and the rename. Not open, with
// errno set, where it can't be made.
platform::Fd open_unnamed(int at, mode_t mode);

// Whether `code`, from open_unnamed, says the file system makes no unnamed
// files (as some don't), rather than that this one could not be made.
bool unnamed_refused(int code);

// Gives the unnamed file `fd` the name `name` in the folder held open as
// `at`, by its handle, or where the system keeps that for a privilege,
// through the process's own view of its handles in /proc. Fails, with errno
// set (EEXIST when the name is taken, ENOENT when neither way is open),
// where it can't; the file then still has no name.
bool name_unnamed(int fd, int at, const std::string& name);

// The folders each worker last made files in, held open until the restore
// ends, for making and naming files relative to them: by a full path the
// system looks up every folder on the way for each call, twice for a
// rename, and for many small files that was a good part of the restore's
// own processor time. The blobs of the few packs being read lie in a few
// folders, taken in no set order, so each worker holds the few it used
// last.
class HeldFolders {
 public:
  // `folder` held open by the calling worker; AT_FDCWD, for full paths,
  // when it can't be opened.
  int at(const std::filesystem::path& folder);

 private:
  struct Held {
    std::string path;
    platform::Fd fd;
    uint64_t used = 0;
  };
  struct OfOneWorker {
    std::array<Held, 8> folders;
    uint64_t uses = 0;
  };
  tbb::enumerable_thread_specific<OfOneWorker> held_;
};

// The folders a restore has made or entered, shared by its workers. The
// first folder asked for makes the destination (sweeping it unless it was
// fresh); each folder below it is made, or entered and swept, once; a link
// in a folder's place is replaced by a folder, and anything else in the way
// is refused with the system's already-exists error.
class Folders {
 public:
  Folders(const std::filesystem::path& destination, bool fresh)
      : destination_(destination), fresh_(fresh) {}

  Result<void> make(const std::filesystem::path& folder) FL_EXCLUDES(mutex_);

 private:
  Result<void> make_destination() FL_REQUIRES(mutex_);
  static Result<void> make_one(const std::filesystem::path& at);
#ifdef FERROLUNE_PLANT_UNGUARDED_FOLDERS
  // Compiled only by the lock check, which must refuse it.
  size_t planted_unguarded_read() const { return made_.size(); }
#endif

  const std::filesystem::path destination_;
  const bool fresh_;
  Mutex mutex_;
  std::unordered_set<std::string> made_ FL_GUARDED_BY(mutex_);
};

}  // namespace ferrolune::restore
