/*
 * Copies a tree depth first: each entry is looked at with lstat and sent to the copier for its
 * kind, and folders come back to the same dispatch for their children. Files and folders are
 * filled under owner-only modes, then get their final permission bits, then are synced, so a
 * folder is finished only after its children. The first error ends the whole copy.
 */
#include "platform/tree_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/sync_point.h"
#include "platform/durable.h"
#include "platform/fd.h"
#include "platform/folders.h"

namespace ferrolune::platform {
namespace {

namespace fs = std::filesystem;

// The file system can't share blocks here: copy the bytes instead.
bool cannot_clone(int code) {
  // Other errors, such as ENOSPC, are not in the list and fail the copy instead of starting a
  // second attempt.
  return code == EOPNOTSUPP || code == EXDEV || code == EINVAL || code == ENOTTY || code == ENOSYS;
}

Result<void> copy_bytes(int in, int out, off_t size, const fs::path& to) {
  off_t done = 0;
  while (done < size) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(size - done), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno("copy_file_range", to);
    // Zero before `size` bytes means the source ended early; without this check the loop would
    // never end.
    if (n == 0) return fail("{} got shorter while it was copied", to.string());
    done += n;
  }
  return {};
}

Result<void> copy_file(const fs::path& from, const fs::path& to, const struct stat& st) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.ok()) return fail_errno("open", from);
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.ok()) return fail_errno("open", to);
  if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
    if (!cannot_clone(errno)) return fail_errno("ioctl FICLONE", to);
    FL_CHECK(copy_bytes(in.get(), out.get(), st.st_size, to));
  }
  // fchmod is not subject to the umask, and 07777 carries the set-user-ID, set-group-ID and sticky
  // bits along.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail_errno("fchmod", to);
  FL_SYNC_POINT("tree_copy.file");
  return sync_fd(out.get(), to);
}

Result<void> copy_link(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::path target = fs::read_symlink(from, ec);
  if (ec) return fail(Error::os(ec.value(), "readlink", from));
  if (::symlink(target.c_str(), to.c_str()) != 0) return fail_errno("symlink", to);
  return {};
}

Result<void> copy_entry(const fs::path& from, const fs::path& to);

Result<void> copy_folder(const fs::path& from, const fs::path& to, const struct stat& st) {
  // Written to as the owner while it fills; its own bits once it is whole.
  if (::mkdir(to.c_str(), 0700) != 0) return fail_errno("mkdir", to);
  std::vector<std::string> names = FL_TRY(list_names(from));
  std::ranges::sort(names);
  for (const std::string& name : names) FL_CHECK(copy_entry(from / name, to / name));
  // Done after the children: a folder with mode 0555 would refuse an ordinary user's new entries
  // if it had its bits from the start.
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return fail_errno("chmod", to);
  return sync_folder(to);
}

Result<void> copy_entry(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return fail_errno("lstat", from);
  if (S_ISDIR(st.st_mode)) return copy_folder(from, to, st);
  if (S_ISREG(st.st_mode)) return copy_file(from, to, st);
  if (S_ISLNK(st.st_mode)) return copy_link(from, to);
  return fail("{} is neither a file, a folder nor a link", from.string());
}

}  // namespace

Result<void> copy_tree(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return fail_errno("lstat", from);
  // lstat does not follow a final link, so a link to a folder is refused here too.
  if (!S_ISDIR(st.st_mode)) return fail("{} isn't a folder of its own", from.string());
  FL_CHECK(copy_folder(from, to, st));
  // The entry for `to` itself lives in its parent, which needs its own sync for the new name to
  // survive a power cut.
  return sync_folder(to.parent_path());
}

}  // namespace ferrolune::platform
