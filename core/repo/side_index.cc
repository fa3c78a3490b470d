/*
 * Builds a second index and its seen list in a freshly named folder and ties that folder's life to
 * one object: make fills it, a move passes it on, and the destructor deletes it.
 */
#include "core/repo/side_index.h"

#include <utility>

#include "base/random.h"
#include "base/state_names.h"
#include "core/repo/state_folder.h"
#include "platform/folders.h"

namespace ferrolune::repo {
namespace fs = std::filesystem;

Result<SideIndex> SideIndex::make(const fs::path& state_folder) {
  fs::path folder = state_folder / (std::string(names::kSidePrefix) + random::new_name());
  FL_CHECK(make_private_folder(folder));
  auto index = index::Index::open(folder);
  if (!index) {
    // No SideIndex owns the folder yet, so no destructor would remove it on this path.
    if (auto device = platform::device_of(folder)) platform::remove_tree(folder, *device);
    return fail(std::move(index).error());
  }
  index::SeenSegments seen = index::SeenSegments::load(folder / names::kSegments);
  return SideIndex(std::move(folder), std::move(*index), std::move(seen));
}

SideIndex::SideIndex(fs::path folder, std::shared_ptr<index::Index> index,
                     index::SeenSegments seen)
    : folder_(std::move(folder)), index_(std::move(index)), seen_(std::move(seen)) {}

// The exchange leaves the source's path empty, which its destructor tests before deleting; a plain
// move of a path promises no particular value.
SideIndex::SideIndex(SideIndex&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      index_(std::move(other.index_)),
      seen_(std::move(other.seen_)) {}

SideIndex::~SideIndex() {
  if (folder_.empty()) return;
  // Closed first: a closing index writes out what it buffered into its folder.
  index_.reset();
  if (auto device = platform::device_of(folder_)) platform::remove_tree(folder_, *device);
}

}  // namespace ferrolune::repo
