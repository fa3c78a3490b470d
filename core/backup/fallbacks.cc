// Reading one file with its fallbacks: live first; a busy file, or one that
// changed under the read, from the pass's local snapshot when there is one,
// else from a clone where the file system can make one, then live again up
// to three times. Where no copy holds still, a live read of a file that only
// grew stands in for one: its first part, as long as the file was when it
// was opened and read the same twice, is a state the file truly had, when
// the version the backup holds of it is how that part begins (a file that
// grows may also be written in place ahead of the read, as databases and
// disk images are). A file that never holds still otherwise keeps its last
// whole version, or is saved with the not-whole mark.
#include "core/backup/fallbacks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_set>
#include <variant>

#include "base/sync_point.h"
#include "core/backup/run.h"
#include "core/control/control.h"
#include "platform/clone.h"
#include "platform/fd.h"

namespace ferrolune::backup {

std::string why_unreadable(const Error& error) {
  if (std::optional<int> code = os_code(error)) {
    switch (*code) {
      case ENXIO:
      case EINVAL:
      case ENOTSUP:
        return "this isn't a kind of file that can be read like a file, so it wasn't saved";
      case EBUSY:
      case ETXTBSY:
        return "another app has this locked. It'll be tried again";
      case EACCES:
        return "its permissions don't let Ferrolune read it. Give your account read access to it";
      case EPERM:
        return "the system won't let Ferrolune read this";
      case EIO:
        return "the disk couldn't read this, which can mean it's failing. Copy this file "
               "somewhere safe";
      default:
        break;
    }
  }
  std::string text = error.full();
  if (size_t at = text.find(" (os error "); at != std::string::npos) text.resize(at);
  return "couldn't read: " + text;
}

bool is_not_found(const Error& error) {
  // The first system failure in the chain is the one that says what happened
  // to the file; the ones after it only explain it.
  return os_code(error) == ENOENT;
}

std::pair<std::optional<tree::Node>, std::string> kept_changing(const tree::Node* previous) {
  if (!previous) return {std::nullopt, std::string(kChangingNew)};
  if (!previous->is_whole()) return {*previous, std::string(kChangingAgain)};
  return {*previous, std::string(kChangingKept)};
}

namespace {

tree::Node file_node(const std::string& name, const listing::Stat& st,
                     std::vector<tree::ChunkRef> chunks, std::vector<tree::Xattr> xattrs) {
  tree::Node node;
  node.name = name;
  uint64_t size = 0;
  for (const tree::ChunkRef& c : chunks) size += c.len;
  node.kind = tree::File{std::move(chunks)};
  node.mode = st.mode;
  node.size = size;
  node.mtime = st.mtime_ns;
  node.ctime = st.ctime_ns;
  node.file_id = st.file_id;
  node.xattrs = std::move(xattrs);
  return node;
}

// What becomes of one file's entry, whichever way it was read. Only what
// the snapshot holds counts: a file gone before it was read, or unreadable
// with no earlier version, is in no count, and what a read stored that the
// entry doesn't use isn't new to the backup.
class EntryOutcome {
 public:
  EntryOutcome(Run& run, const std::filesystem::path& path, const std::string& name,
               const tree::Node* base, std::vector<tree::Xattr> xattrs)
      : run_(run), path_(path), name_(name), base_(base), xattrs_(std::move(xattrs)) {}

  // A read the entry may not use in the end: its new chunks are noted.
  void made(const FileRead& read) {
    unsure_.insert(unsure_.end(), read.fresh.begin(), read.fresh.end());
  }

  std::optional<tree::Node> kept(tree::Node node) {
    settle(&node);
    auto [files, bytes] = counts_of(node);
    run_.progress.add(run_.progress.files_seen, files);
    run_.progress.add(run_.progress.bytes_seen, bytes);
    return node;
  }

  // The file as read, with the status it was read against.
  std::optional<tree::Node> saved(const listing::Stat& st, FileRead read) {
    tree::Node node = file_node(name_, st, std::move(read.chunks), std::move(xattrs_));
    run_.progress.add(run_.progress.files_read, 1);
    run_.progress.saved(path_.string(), node.size);
    return kept(std::move(node));
  }

  Result<std::optional<tree::Node>> failed(Error error) {
    if (error.has<control::Stopped>() || run_.failed()) return std::unexpected(std::move(error));
    if (!is_not_found(error)) {
      run_.progress.add(run_.progress.errors, 1);
      run_.progress.unreadable(path_.string(), why_unreadable(error));
      if (base_) return kept(*base_);
    }
    settle(nullptr);
    return std::optional<tree::Node>();
  }

  // The file never held still: its last whole version stays, or what was
  // read last is saved with the not-whole mark.
  std::optional<tree::Node> never_still(const listing::Stat& st, FileRead last) {
    run_.progress.add(run_.progress.errors, 1);
    auto [keep, note] = kept_changing(base_);
    run_.progress.changing(path_.string(), note);
    if (keep) {
      keep->name = name_;
      return kept(std::move(*keep));
    }
    xattrs_.emplace_back(std::string(tree::kNotWhole), std::string());
    return saved(st, std::move(last));
  }

 private:
  // The new chunks of the reads made that `outcome` doesn't hold are taken
  // back from the pass's new bytes: they were stored, but nothing refers to
  // them.
  void settle(const tree::Node* outcome) {
    if (unsure_.empty()) return;
    std::unordered_set<Id16, IdHash> used;
    if (const tree::File* file = outcome ? std::get_if<tree::File>(&outcome->kind) : nullptr) {
      for (const tree::ChunkRef& c : file->chunks) used.insert(c.id);
    }
    uint64_t unused = 0;
    for (const tree::ChunkRef& c : unsure_) {
      if (!used.contains(c.id)) unused += c.len;
    }
    run_.progress.take_back(run_.progress.bytes_new, unused);
    unsure_.clear();
  }

  Run& run_;
  const std::filesystem::path& path_;
  const std::string& name_;
  const tree::Node* base_;
  std::vector<tree::Xattr> xattrs_;
  std::vector<tree::ChunkRef> unsure_;
};

}  // namespace

Result<std::optional<tree::Node>> Run::read_entry(const std::filesystem::path& path,
                                                  const std::string& name,
                                                  const listing::Stat& stat,
                                                  const tree::Node* base, bool busy,
                                                  std::vector<tree::Xattr> xattrs) {
  EntryOutcome outcome(*this, path, name, base, std::move(xattrs));
  std::optional<FileRead> first;
  if (!busy) {
    Result<FileRead> live = read_file(path, path, stat);
    if (!live) return outcome.failed(std::move(live.error()));
    if (live->whole) return outcome.saved(stat, std::move(*live));
    outcome.made(*live);
    first = std::move(*live);
  }
  std::optional<Result<StillRead>> still = read_snapshot_copy(path, stat);
  if (!still) still = read_clone(path);
  if (still) {
    if (!*still) return outcome.failed(std::move(still->error()));
    progress.add(progress.held_still, 1);
    return outcome.saved((*still)->stat, std::move((*still)->read));
  }
  // The file as it was when opened, with the times it had then, so that
  // the next pass reads it again.
  if (first) {
    Result<bool> grown = only_grew(path, *first, base);
    if (!grown) return outcome.failed(std::move(grown.error()));
    const listing::Stat opened = first->opened;
    if (*grown) return outcome.saved(opened, std::move(*first));
  }
  // Live again, up to three times.
  std::optional<FileRead> last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Result<FileRead> live = read_file(path, path, stat);
    if (!live) return outcome.failed(std::move(live.error()));
    outcome.made(*live);
    if (live->whole) return outcome.saved(stat, std::move(*live));
    Result<bool> grown = only_grew(path, *live, base);
    if (!grown) return outcome.failed(std::move(grown.error()));
    const listing::Stat opened = live->opened;
    if (*grown) return outcome.saved(opened, std::move(*live));
    last = std::move(*live);
  }
  return outcome.never_still(stat, std::move(*last));
}

std::optional<Result<StillRead>> Run::read_snapshot_copy(const std::filesystem::path& path,
                                                         const listing::Stat& stat) {
  // The pass's local snapshot holds a copy that cannot change under the read.
  if (!config.snapshot_fallback || !config.changed || repo.low_space()) return std::nullopt;
  std::shared_ptr<consistent::View> view = take_view();
  if (!view) return std::nullopt;
  std::optional<std::filesystem::path> mapped = view->map(path, stat.device);
  if (!mapped) return std::nullopt;
  struct stat st;
  if (::lstat(mapped->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const listing::Stat frozen = listing::from_stat(st);
  return still_read(read_file(*mapped, path, frozen), frozen);
}

std::optional<Result<StillRead>> Run::read_clone(const std::filesystem::path& path) {
  // A clone shares the file's blocks and holds still while it is read.
  if (repo.low_space()) return std::nullopt;
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return Result<StillRead>(std::unexpected(Error::os(errno, "open", path)));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    return Result<StillRead>(std::unexpected(Error::os(errno, "fstat", path)));
  }
  FL_SYNC_POINT("fallbacks.cloning");
  Result<consistent::Clone> clone = consistent::clone_open(fd.get(), repo.state_folder());
  if (!clone) return std::nullopt;
  const listing::Stat frozen = listing::from_stat(st);
  // A file that changed between its status and the clone has no status
  // that tells what the clone holds: the live reads take it from here.
  struct stat after;
  if (::fstat(fd.get(), &after) != 0 || !same_state(frozen, listing::from_stat(after))) {
    return std::nullopt;
  }
  return still_read(read_file(clone->path(), path, frozen), frozen);
}

std::optional<Result<StillRead>> Run::still_read(Result<FileRead> read,
                                                 const listing::Stat& frozen) {
  if (read) return Result<StillRead>(StillRead{frozen, std::move(*read)});
  // A copy that can't be read leaves the file to the live reads, unless the
  // pass is stopping.
  if (!read.error().has<control::Stopped>() && !failed()) return std::nullopt;
  return Result<StillRead>(std::unexpected(std::move(read.error())));
}

}  // namespace ferrolune::backup
