// Reading one file with its fallbacks: live first; a busy file, or one that
// changed under the read, from the pass's local snapshot when there is one,
// else from a clone where the file system can make one, then live again up
// to three times. A file that never holds still keeps its
// last whole version, or is saved with the not-whole mark.
#include "core/backup/fallbacks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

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

}  // namespace

Result<std::optional<tree::Node>> Run::read_entry(const std::filesystem::path& path,
                                                  const std::string& name,
                                                  const listing::Stat& stat,
                                                  const tree::Node* base, bool busy,
                                                  std::vector<tree::Xattr> xattrs) {
  // Only what the snapshot holds counts: a file gone before it was read,
  // or unreadable with no earlier version, is in no count.
  auto kept = [&](tree::Node node) -> std::optional<tree::Node> {
    auto [files, bytes] = counts_of(node);
    progress.add(progress.files_seen, files);
    progress.add(progress.bytes_seen, bytes);
    return node;
  };
  auto done = [&](const listing::Stat& st, FileRead read) -> std::optional<tree::Node> {
    tree::Node node = file_node(name, st, std::move(read.chunks), std::move(xattrs));
    progress.add(progress.files_read, 1);
    progress.saved(path.string(), node.size);
    return kept(std::move(node));
  };
  auto failed_read = [&](Error error) -> Result<std::optional<tree::Node>> {
    if (error.has<control::Stopped>() || failed()) return std::unexpected(std::move(error));
    if (is_not_found(error)) return std::optional<tree::Node>();
    progress.add(progress.errors, 1);
    progress.unreadable(path.string(), why_unreadable(error));
    if (base) return kept(*base);
    return std::optional<tree::Node>();
  };
  auto stops = [&](const Error& error) { return error.has<control::Stopped>() || failed(); };

  if (!busy) {
    Result<FileRead> live = read_file(path, path, stat);
    if (!live) return failed_read(std::move(live.error()));
    if (live->whole) return done(stat, std::move(*live));
  }
  // The pass's local snapshot holds a copy that cannot change under the read.
  if (config.snapshot_fallback && config.changed && !repo.low_space()) {
    if (std::shared_ptr<consistent::View> view = take_view()) {
      if (std::optional<std::filesystem::path> mapped = view->map(path, stat.device)) {
        struct stat st;
        if (::lstat(mapped->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          const listing::Stat frozen = listing::from_stat(st);
          Result<FileRead> read = read_file(*mapped, path, frozen);
          if (read) {
            progress.add(progress.held_still, 1);
            return done(frozen, std::move(*read));
          }
          if (stops(read.error())) return failed_read(std::move(read.error()));
        }
      }
    }
  }
  // A clone shares the file's blocks and holds still while it is read.
  if (!repo.low_space()) {
    platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return failed_read(Error::os(errno, "open", path));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return failed_read(Error::os(errno, "fstat", path));
    if (Result<consistent::Clone> clone = consistent::clone_open(fd.get(), repo.state_folder())) {
      const listing::Stat frozen = listing::from_stat(st);
      Result<FileRead> read = read_file(clone->path(), path, frozen);
      if (read) {
        progress.add(progress.held_still, 1);
        return done(frozen, std::move(*read));
      }
      if (stops(read.error())) return failed_read(std::move(read.error()));
    }
  }
  // Live again, up to three times.
  std::optional<FileRead> last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Result<FileRead> live = read_file(path, path, stat);
    if (!live) return failed_read(std::move(live.error()));
    if (live->whole) return done(stat, std::move(*live));
    last = std::move(*live);
  }
  progress.add(progress.errors, 1);
  auto [keep, note] = kept_changing(base);
  progress.changing(path.string(), note);
  if (keep) {
    keep->name = name;
    return kept(std::move(*keep));
  }
  xattrs.emplace_back(std::string(tree::kNotWhole), std::string());
  return done(stat, std::move(*last));
}

}  // namespace ferrolune::backup
