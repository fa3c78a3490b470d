#include "platform/consistent.h"

#include <array>
#include <string_view>

#include "base/state_names.h"
#include "platform/folders.h"

namespace ferrolune::consistent {

Result<void> tidy(const std::filesystem::path& state_folder) {
  constexpr std::array<std::string_view, 3> kLeftovers = {names::kSnapshot, names::kSnapshotHeld,
                                                          names::kClones};
  std::optional<dev_t> device = platform::device_of(state_folder);
  if (!device) return {};
  for (std::string_view name : kLeftovers) platform::remove_tree(state_folder / name, *device);
  return {};
}

}  // namespace ferrolune::consistent
