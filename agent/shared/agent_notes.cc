#include "agent/shared/agent_notes.h"

#include "base/state_names.h"
#include "core/json/json_record.h"
#include "core/repo/notes.h"

namespace ferrolune::daemon {

std::vector<std::string> read_nested_repositories(const keys::Keys& keys,
                                                  const std::filesystem::path& state_folder) {
  std::string text = repo::read_note(state_folder, names::note::kNestedRepositories, keys);
  if (text.empty()) return {};
  auto paths = json::deserialize_json<std::vector<std::string>>(text);
  return paths ? std::move(*paths) : std::vector<std::string>{};
}

}  // namespace ferrolune::daemon
