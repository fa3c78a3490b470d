// Runs a check with a fresh tmpfs mounted at a folder, in a child process
// with a mount namespace of its own, so that the mount can never outlive the
// test or be seen by anything else. For code that must not cross into a
// volume mounted inside the state folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

// The same with a fresh file system of the kind `mkfs` makes (a command such
// as "mkfs.xfs -q") loop-mounted from an image of `megabytes`, for checks that
// need what only that file system allows. None when the tool is missing or
// mounting is refused.
std::optional<bool> with_image_at(const std::filesystem::path& mount_point, const std::string& mkfs,
                                  int megabytes, const std::function<bool()>& check);

}  // namespace ferrolune::testing
