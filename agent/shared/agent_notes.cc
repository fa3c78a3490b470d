#include "agent/shared/agent_notes.h"

#include "base/state_names.h"
#include "core/json/json_record.h"
#include "core/repo/notes.h"
#include "core/repo/state_folder.h"

namespace ferrolune::daemon {

std::vector<std::string> read_nested_repositories(const keys::Keys& keys,
                                                  const std::filesystem::path& state_folder) {
  std::string text = repo::read_note(state_folder, names::note::kNestedRepositories, keys);
  if (text.empty()) return {};
  auto paths = json::deserialize_json<std::vector<std::string>>(text);
  return paths ? std::move(*paths) : std::vector<std::string>{};
}

bool write_first_backup(const std::filesystem::path& state_folder,
                        const records::FirstBackup& record) {
  constexpr std::string_view kFirstBackup = "first-backup";
  auto text = json::serialize_json(record);
  if (!text) return false;
  const std::filesystem::path temporary = state_folder / names::temporary_for(kFirstBackup);
  if (!repo::write_private(temporary, as_bytes(*text))) return false;
  std::error_code ec;
  std::filesystem::rename(temporary, state_folder / kFirstBackup, ec);
  return true;
}

}  // namespace ferrolune::daemon
