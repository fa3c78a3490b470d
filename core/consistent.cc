/*
 * Removes three fixed names under the state folder and reports success on either path.
 */
#include "core/consistent.h"

#include <array>
#include <string_view>

#include "core/state_folder.h"

namespace ferrolune::consistent {

Result<void> tidy(const std::filesystem::path& state_folder) {
  constexpr std::array<std::string_view, 3> kLeftovers = {"snapshot", "snapshot-held", "clones"};
  std::optional<dev_t> device = repo::device_of(state_folder);
  // remove_tree takes the device number, so without one nothing is removed.
  if (!device) return {};
  for (std::string_view name : kLeftovers) repo::remove_tree(state_folder / name, *device);
  return {};
}

}  // namespace ferrolune::consistent
