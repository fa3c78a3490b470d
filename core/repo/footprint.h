// What the program keeps in the state folder and how much room it takes,
// grouped into rows for people: the agent's totals, the doctor report and
// the uninstall plan.
//
// `footprint` walks the folder without changing anything and never fails:
// what cannot be examined counts 0. Sizes are allocated blocks; links are
// not followed and a volume mounted inside the folder is not counted. The
// rows "Index" and "Folder cache" always come first, even when empty; the
// others follow in the order the listing gives their first entry. An entry
// named "snapshot" (a local snapshot mounted for a pass) is passed over.
// Thread-safe: no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ferrolune::repo {

struct Held {
  std::string name;
  uint64_t bytes = 0;
  std::string what;
  bool reclaimable = false;
  bool operator==(const Held&) const = default;
};

std::vector<Held> footprint(const std::filesystem::path& folder);

}  // namespace ferrolune::repo
