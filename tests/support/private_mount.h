// Runs a check with a fresh tmpfs mounted at a folder, in a child process
// with a mount namespace of its own, so that the mount can never outlive the
// test or be seen by anything else. For code that must not cross into a
// volume mounted inside the state folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace ferrolune::testing {

// Runs a check in a child process with a mount namespace of its own, where
// it may mount and unmount as it likes; the check answers none when a
// mount it needs is refused. The check's answer, or none when this machine
// won't let the test mount (the caller skips).
std::optional<bool> in_private_mounts(const std::function<std::optional<bool>()>& check);

// The check's answer, or none when this machine won't let the test mount
// (no privilege, no namespaces): the caller skips.
std::optional<bool> with_tmpfs_at(const std::filesystem::path& mount_point,
                                  const std::function<bool()>& check);

// A small disk for the real binary run as a throwaway user: a fresh tmpfs
// in a folder of its own outside any home, owned by that user. Mounting it
// takes this process, and the processes it starts from then on, into a
// mount namespace of its own, so that the mount goes with the test's
// processes. Unmounted when it goes. One test thread.
class SmallDisk {
 public:
  SmallDisk() = default;
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();

  // Mounts `size` (as mount takes it: "12m"), with `more` of tmpfs's
  // options ("nr_inodes=64") where given. Why not, when this machine won't
  // let the test mount (the caller skips).
  std::optional<std::string> mount(const std::string& size, uid_t uid, gid_t gid,
                                   const std::string& more = "");
  // The same with a fresh file system of the kind `mkfs` makes (a command
  // such as "mkfs.ext4 -q -F") on a loop-mounted image of `megabytes`, its
  // top owned by the user: a disk of a kind this machine's own folders are
  // not on.
  std::optional<std::string> mount_image(const std::string& mkfs, int megabytes, uid_t uid,
                                         gid_t gid);
  const std::filesystem::path& path() const { return path_; }

 private:
  // Takes this process into a mount namespace of its own and makes the
  // folder to mount at; why not, when refused.
  std::optional<std::string> enter_own_mounts();

  TempDir outside_{"ferrolune-small-disk"};
  std::filesystem::path path_ = outside_ / "disk";
  bool mounted_ = false;
};

// The same with a fresh file system of the kind `mkfs` makes (a command such
// as "mkfs.xfs -q") loop-mounted from an image of `megabytes`, for checks that
// need what only that file system allows. None when the tool is missing or
// mounting is refused.
std::optional<bool> with_image_at(const std::filesystem::path& mount_point, const std::string& mkfs,
                                  int megabytes, const std::function<bool()>& check);

// A mount namespace of its own in which the folder `at` shows what `shown`
// holds (bound over it), as an open descriptor for
// ThrowawayUser::keep_mounts: the same path with other files in it, as on
// another computer. None when this machine won't let the test mount (the
// caller skips).
std::optional<int> mounts_showing(const std::filesystem::path& shown,
                                  const std::filesystem::path& at);

// Whether the disk that holds `folder` keeps the user's attributes (a tmpfs
// does from Linux 6.6 on).
bool takes_user_attributes(const std::filesystem::path& folder);

// Sets attributes on a file "filler" in `folder`, owned by the caller, until
// its disk takes no more of them: a tmpfs counts its attributes against the
// room it has for files ("nr_inodes"), so a small one runs out of it.
void use_up_attribute_room(const std::filesystem::path& folder);

}  // namespace ferrolune::testing
