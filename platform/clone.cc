/*
 * Creates the empty target first, hands it to a Clone at once, and only then asks for the shared
 * blocks, so the destructor does the cleaning up on each later failure.
 */
#include "platform/clone.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/random.h"
#include "base/state_names.h"
#include "platform/fd.h"

namespace ferrolune::consistent {

Clone::~Clone() {
  if (!path_.empty()) (void)::unlink(path_.c_str());
}

Clone& Clone::operator=(Clone&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) (void)::unlink(path_.c_str());
    // The source is left with an empty path, so its destructor unlinks nothing and the file keeps
    // one owner.
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

Result<Clone> clone_open(int fd, const std::filesystem::path& state_folder) {
  std::filesystem::path target = state_folder / names::kClones / random::new_name();
  // O_EXCL makes a name already in use an error, so an existing clone is never overwritten.
  platform::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.ok()) return fail_errno("open", target);
  Clone clone(target);  // from here on, a failure removes the file again
  if (::ioctl(out.get(), FICLONE, fd) != 0) return fail_errno("ioctl FICLONE", target);
  return clone;
}

}  // namespace ferrolune::consistent
