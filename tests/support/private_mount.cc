/*
 * Lets tests mount file systems that the rest of the machine doesn't see. Some helpers run a check
 * in a child with its own mount namespace and carry the answer back in the exit status; SmallDisk
 * moves the test's own process into one instead, and mounts_showing hands one out as a descriptor.
 * Each of them unshares first, then makes the whole mount tree private, and only then mounts. A
 * refused mount is told apart from a failed check, so that callers can skip. The last two
 * functions try out and use up a disk's room for extended attributes.
 */
#include "tests/support/private_mount.h"

#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "tests/support/crash.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::testing {
namespace {
// A third exit status beside 0 (the check held) and 1 (it did not), read back by the parent as
// "none".
constexpr int kCannotMount = 77;

// The image is sparse, so it takes room only as it is written. `mkfs` stands unquoted because it
// may carry options; the path is in single quotes and must hold none itself. A missing tool gives
// false like any other failure.
bool make_image(const std::filesystem::path& image, const std::string& mkfs, int megabytes) {
  const std::string make = "truncate -s " + std::to_string(megabytes) + "M '" + image.native() +
                           "' && " + mkfs + " '" + image.native() + "' >/dev/null 2>&1";
  return shell(make).status == 0;
}

std::string mount_command(const std::filesystem::path& image, const std::filesystem::path& at) {
  return "mount -o loop '" + image.native() + "' '" + at.native() + "' 2>/dev/null";
}
}  // namespace

std::optional<bool> in_private_mounts(const std::function<std::optional<bool>()>& check) {
  Ending ending;
  try {
    ending = run_in_child([&] {
      // A new namespace starts as a copy whose mounts may still be shared with the old one;
      // without the private remount, a mount made here could spread back to the machine.
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return kCannotMount;
      }
      std::optional<bool> ok = check();
      return ok ? (*ok ? 0 : 1) : kCannotMount;
    });
  } catch (const std::system_error&) {
    return std::nullopt;  // no child to mount in
  }
  // A child that didn't exit by itself, as when the check crashes, counts as a failed check and
  // not as a reason to skip.
  if (!ending.exited()) return false;
  if (ending.exit_code() == kCannotMount) return std::nullopt;
  return ending.exit_code() == 0;
}

std::optional<bool> with_tmpfs_at(const std::filesystem::path& mount_point,
                                  const std::function<bool()>& check) {
  // Nothing unmounts the tmpfs: it goes with the namespace when the child ends.
  return in_private_mounts([&]() -> std::optional<bool> {
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16m") != 0) return std::nullopt;
    return check();
  });
}

std::optional<std::string> SmallDisk::enter_own_mounts() {
  // unshare moves only the calling thread into the new namespace, hence the rule of one test
  // thread.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "this machine won't let the test mount: " + std::string(std::strerror(errno));
  }
  std::filesystem::create_directories(path_);
  // The disk's user is another one and must be able to pass through the outer folder to reach it.
  std::filesystem::permissions(outside_.path(), std::filesystem::perms(0755));
  return std::nullopt;
}

std::optional<std::string> SmallDisk::mount(const std::string& size, uid_t uid, gid_t gid,
                                            const std::string& more) {
  if (std::optional<std::string> refused = enter_own_mounts()) return refused;
  // For example "size=12m,mode=0700,uid=1000,gid=1000,nr_inodes=64"; the last comma is added only
  // when `more` has something.
  const std::string options = "size=" + size + ",mode=0700,uid=" + std::to_string(uid) +
                              ",gid=" + std::to_string(gid) + (more.empty() ? "" : "," + more);
  if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return "mounting a tmpfs was refused: " + std::string(std::strerror(errno));
  }
  mounted_ = true;
  return std::nullopt;
}

std::optional<std::string> SmallDisk::mount_image(const std::string& mkfs, int megabytes,
                                                  uid_t uid, gid_t gid) {
  const std::filesystem::path image = outside_ / "image";
  // Made before the namespace is entered, so a missing tool leaves this process where it was.
  if (!make_image(image, mkfs, megabytes)) return "`" + mkfs + "` couldn't make an image here";
  if (std::optional<std::string> refused = enter_own_mounts()) return refused;
  if (shell(mount_command(image, path_)).status != 0) return "mounting an image was refused";
  // Set before the chown, so that the destructor unmounts the image even when that fails.
  mounted_ = true;
  // Must follow the mount: it is the top of the new file system that changes hands, not the folder
  // beneath it.
  if (::chown(path_.c_str(), uid, gid) != 0 || ::chmod(path_.c_str(), 0700) != 0) {
    return "the image's top couldn't be given to the user: " + std::string(std::strerror(errno));
  }
  return std::nullopt;
}

SmallDisk::~SmallDisk() {
  // Runs before outside_ is destroyed, so the mount is off its folder by then; detaching works
  // even while files on it are open.
  if (mounted_) (void)::umount2(path_.c_str(), MNT_DETACH);
}

std::optional<bool> with_image_at(const std::filesystem::path& mount_point, const std::string& mkfs,
                                  int megabytes, const std::function<bool()>& check) {
  TempDir dir("ferrolune-image");
  std::filesystem::path image = dir / "image";
  if (!make_image(image, mkfs, megabytes)) return std::nullopt;
  Ending ending;
  try {
    ending = run_in_child([&] {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          shell(mount_command(image, mount_point)).status != 0) {
        return kCannotMount;
      }
      bool ok = check();
      // The loop device goes with the last mount of its file system.
      (void)::umount2(mount_point.c_str(), MNT_DETACH);
      return ok ? 0 : 1;
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (!ending.exited()) return false;
  if (ending.exit_code() == kCannotMount) return std::nullopt;
  return ending.exit_code() == 0;
}

std::optional<int> mounts_showing(const std::filesystem::path& shown,
                                  const std::filesystem::path& at) {
  int told[2];
  if (::pipe2(told, O_CLOEXEC) != 0) return std::nullopt;
  // A child makes the namespace and holds it until its descriptor is open
  // here; it calls only what is safe after a fork.
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(told[0]);
    ::close(told[1]);
    return std::nullopt;
  }
  if (child == 0) {
    // The bind is not recursive: file systems mounted below `shown` don't appear at `at`.
    const bool made =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(shown.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    const char answer = made ? 'y' : 'n';
    (void)!::write(told[1], &answer, 1);
    for (;;) ::pause();
  }
  ::close(told[1]);
  // Stays 'n' when the child dies before it answers: the parent's own write end is closed, so the
  // read then ends with nothing.
  char answer = 'n';
  std::optional<int> fd;
  if (::read(told[0], &answer, 1) == 1 && answer == 'y') {
    // A namespace lives as long as a process or an open descriptor holds it, so this must be
    // opened before the child is killed. The caller owns the descriptor.
    const std::string ns = "/proc/" + std::to_string(child) + "/ns/mnt";
    const int opened = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened >= 0) fd = opened;
  }
  ::close(told[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return fd;
}

bool takes_user_attributes(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / "attribute-probe";
  std::ofstream(probe).flush();
  // Also false when the probe file couldn't be made.
  const bool takes = ::setxattr(probe.c_str(), "user.probe", "p", 1, 0) == 0;
  std::filesystem::remove(probe);
  return takes;
}

void use_up_attribute_room(const std::filesystem::path& folder) {
  const std::filesystem::path filler = folder / "filler";
  std::ofstream(filler).flush();
  int n = 0;
  // Starts at 64 KiB, the most Linux takes for one value, and halves at each refusal, so that
  // small gaps are filled too. The 17th refusal, at one byte, brings the size to 0 and ends the
  // loop.
  for (size_t size = 64 << 10; size > 0;) {
    // The number moves on only after a success, so each value stored has a new name and adds to
    // the room used instead of replacing another.
    const std::string name = "user.fill" + std::to_string(n), value(size, 'f');
    if (::setxattr(filler.c_str(), name.c_str(), value.data(), value.size(), 0) == 0) {
      ++n;
    } else {
      size /= 2;
    }
  }
}

}  // namespace ferrolune::testing
