// Runs a check on a real file system of a chosen type: an image file is made
// with that type's mkfs and loop-mounted at a folder in a child process with
// a mount namespace of its own, so the mount (and its loop device) goes with
// the child and is never seen by anything else.
//
// The check runs in the child; GoogleTest assertions there print as usual,
// and the child's answer is whether any failed. For code that must meet a
// file system this machine's own folders are not (btrfs snapshots, clones).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ferrolune::testing {

// The check's answer, or none when the image cannot be made or mounted here
// (no mkfs for the type, no loop devices, no privilege): the caller skips.
std::optional<bool> with_image_at(const std::string& type, const std::filesystem::path& mount_point,
                                  const std::function<void()>& check);

}  // namespace ferrolune::testing
