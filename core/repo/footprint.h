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
// A row travels in the agent's replies as a "FootprintItem".
// Thread-safe: no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_record.h"

namespace ferrolune::repo {

struct Held {
  std::string name;
  uint64_t bytes = 0;
  std::string what;
  bool reclaimable = false;
  bool operator==(const Held&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<Held>("FootprintItem", field("name", &Held::name, required),
                        field("bytes", &Held::bytes, required),
                        field("what", &Held::what, required),
                        field("reclaimable", &Held::reclaimable, required));
  }
};

// The `what` of an entry the program doesn't know: such a row is named
// after the entry itself, which a report must not show.
inline constexpr std::string_view kUnknownWhat =
    "Ferrolune doesn't know what this is, so it's left alone.";

std::vector<Held> footprint(const std::filesystem::path& folder);

}  // namespace ferrolune::repo
