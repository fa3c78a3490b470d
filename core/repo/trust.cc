// Storage trust: what this computer has seen, how storage compares with it,
// and forgetting it when the person says storage or the clock is to be
// trusted as it is.
#include "core/repo/trust.h"

#include <chrono>

#include <fmt/format.h>

#include "base/plural.h"
#include "base/utf8.h"
#include "core/index/index_files.h"
#include "core/repo/repo.h"
#include "platform/host.h"

namespace ferrolune::repo {
namespace {

uint64_t newest_seq(const std::vector<Snapshot>& listing) {
  return listing.empty() ? 0 : listing.back().seq;
}

Result<void> remove_note(const std::filesystem::path& folder, std::string_view name) {
  return index::remove_if_any(folder / name);
}

}  // namespace

Seen Seen::allowing_for(const Repo& repo) const {
  Seen out = *this;
  for (const auto& [id, seq] : repo.taken_back()) {
    out.snapshots.erase(id);
    if (out.high_seq == seq && out.high_seq > 0) --out.high_seq;
  }
  for (const std::string& id : repo.pruned()) out.snapshots.erase(id);
  return out;
}

std::optional<std::string> Seen::behind(const std::vector<Snapshot>& listing) const {
  uint64_t newest = newest_seq(listing);
  if (newest >= high_seq) return std::nullopt;
  return fmt::format("storage's newest snapshot is {} but this computer has seen {}", newest,
                     high_seq);
}

std::optional<std::string> Seen::rollback(const std::vector<Snapshot>& listing) const {
  if (auto text = behind(listing)) return text;
  std::set<std::string_view> listed;
  for (const Snapshot& s : listing) listed.insert(s.id);
  uint64_t missing = 0;
  for (const std::string& name : snapshots) missing += listed.contains(name) ? 0 : 1;
  if (missing == 0) return std::nullopt;
  return fmt::format("{} this computer has seen {} no longer in storage",
                     plural::count(missing, "snapshot", "snapshots"),
                     plural::agree(missing, "is", "are"));
}

Seen Repo::seen() const {
  Seen out;
  out.high_seq = high_seq_.copy();
  out.snapshots = known_snapshots_.copy();
  return out;
}

std::optional<std::string> Repo::rollback(const std::vector<Snapshot>& listing) const {
  return seen().rollback(listing);
}

std::optional<std::string> Repo::behind(const std::vector<Snapshot>& listing) const {
  return seen().behind(listing);
}

std::vector<std::string> Repo::vanished() const {
  return vanished_segments_.read([](const std::set<std::string>& vanished) {
    return std::vector<std::string>(vanished.begin(), vanished.end());
  });
}

std::map<std::string, uint64_t> Repo::taken_back() const { return taken_back_.copy(); }
std::set<std::string> Repo::pruned() const { return pruned_.copy(); }

Result<void> Repo::trust_storage() {
  // The high seq is held throughout, so that no listing raises it again
  // between forgetting it and forgetting the names.
  return high_seq_.update([&](uint64_t& high_seq) -> Result<void> {
    high_seq = 0;
    FL_CHECK(remove_note(state_folder_, note::kHighSeq));
    FL_CHECK(vanished_segments_.update([&](std::set<std::string>& vanished) {
      vanished.clear();
      return remove_note(state_folder_, note::kVanishedSegments);
    }));
    return known_snapshots_.update([&](std::set<std::string>& known) {
      ++snapshot_generation_;
      known.clear();
      return remove_note(state_folder_, note::kKnownSnapshots);
    });
  });
}

std::optional<std::pair<std::string, uint64_t>> boot_and_uptime(
    const std::filesystem::path& boot_id_file, const platform::Clock& clock) {
  auto id = platform::boot_session_id(boot_id_file);
  if (!id) return std::nullopt;
  std::string boot = utf8::lossy(*id);
  while (!boot.empty() && boot.back() == '\0') boot.pop_back();
  if (boot.empty()) return std::nullopt;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.boot()).count();
  return std::pair{boot + ".0", static_cast<uint64_t>(seconds)};
}

Result<void> Repo::trust_clock() {
  FL_CHECK(remove_note(state_folder_, note::kRetentionHeld));
  return remove_note(state_folder_, note::kRetentionJudged);
}

bool Repo::retention_held() const {
  return !read_note(state_folder_, note::kRetentionHeld, keys_).empty();
}

}  // namespace ferrolune::repo
