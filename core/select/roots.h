// The roots of a pass: how a list of candidate folders becomes the folders
// a pass starts from.
//
// Each candidate is written in its plain form (on Linux the path itself) and
// kept only for the first path to reach its folder (device and inode), so
// bind mounts and links to a folder already taken add nothing; a candidate
// that cannot be examined stays. The list is then reduced to roots that do
// not lie inside one another, judged by real ancestry only: A lies inside B
// when B's resolved path is a leading part (by components) of A's. Being on
// the same device proves nothing, and a drive's mount point is never taken
// for a folder that holds every other root on it, so a folder the user chose
// is never dropped without another root covering it; of two that resolve to
// the same folder the first stays.
//
// Thread-safety: the functions keep no state.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace ferrolune::roots {

std::filesystem::path plain(const std::filesystem::path& path);
bool inside(const std::filesystem::path& a, const std::filesystem::path& b);

using TakenFolders = std::set<std::pair<dev_t, ino_t>>;
std::optional<std::filesystem::path> once_per_folder(TakenFolders& taken,
                                                     const std::filesystem::path& candidate);

// The candidates of a pass's roots, in the order they are taken.
struct Candidates {
  std::vector<std::filesystem::path> sources;
  std::vector<std::filesystem::path> places;         // beside home
  std::optional<std::filesystem::path> local_store;  // the store's folder, when local
  std::vector<std::filesystem::path> chosen_drives;  // mount points
  std::vector<std::filesystem::path> included;
  // Writes an included folder as the disk spells it; the settings pass
  // excludes::on_disk, a test may pass none.
  std::function<std::filesystem::path(std::filesystem::path)> on_disk;
};

std::vector<std::filesystem::path> with_places(const Candidates& candidates);
std::vector<std::filesystem::path> from_sources(Candidates candidates);

}  // namespace ferrolune::roots
