#include "core/repo/unsaved_packs.h"

#include "base/lines.h"
#include "base/state_names.h"
#include "core/repo/notes.h"
#include "core/store/store.h"

namespace ferrolune::repo {

void note_unsaved_packs(const Repo& repo, std::span<const std::pair<Id16, pack::Tier>> packs) {
  if (packs.empty()) return;
  std::string text = read_note(repo.state_folder(), names::note::kUnsavedPacks, repo.keys());
  for (const auto& [id, tier] : packs) text += store::pack_key(tier, id) + "\n";
  (void)write_note(repo.state_folder(), names::note::kUnsavedPacks, repo.keys(), text);
}

std::set<Id16> unsaved_packs(const Repo& repo) {
  std::set<Id16> ids;
  const std::string text = read_note(repo.state_folder(), names::note::kUnsavedPacks, repo.keys());
  for (std::string_view line : lines::split(text))
    if (std::optional<Id16> id = store::pack_id_from_key(line)) ids.insert(*id);
  return ids;
}

void forget_unsaved_packs(const Repo& repo) {
  if (read_note(repo.state_folder(), names::note::kUnsavedPacks, repo.keys()).empty()) return;
  (void)write_note(repo.state_folder(), names::note::kUnsavedPacks, repo.keys(), "");
}

}  // namespace ferrolune::repo
