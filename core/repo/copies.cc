// Computers and copies: which snapshots count as this computer's, and the
// copied-from record of a state folder cloned onto this machine or restored
// from an older copy.
#include <algorithm>

#include "base/random.h"
#include "core/repo/repo.h"

namespace ferrolune::repo {

namespace {

Result<void> write_copied(const std::filesystem::path& folder, const keys::Keys& keys,
                          const Copied& copied) {
  return write_note(folder, note::kCopiedFrom, keys, FL_TRY(json::serialize_json(copied)));
}

}  // namespace

bool Repo::is_own(const Snapshot& snapshot) const {
  const std::string& owner = snapshot.owner();
  if (owner == computer_id_) return true;
  // A computer taken over is this one's past only up to the take-over: one
  // that a recovery joined from goes on backing up as itself, and what it
  // saves from then on is another computer's.
  auto former = former_computers_.find(owner);
  if (former != former_computers_.end() && snapshot.time_unix <= former->second) return true;
  return copied_.read(
      [&](const std::optional<Copied>& copied) { return copied && copied->from == owner; });
}

std::optional<Snapshot> Repo::newest_own(const std::vector<Snapshot>& list) const {
  auto newest = [&](auto&& holds) -> std::optional<Snapshot> {
    auto it = std::find_if(list.rbegin(), list.rend(), holds);
    return it == list.rend() ? std::nullopt : std::optional<Snapshot>(*it);
  };
  if (auto mine = newest([&](const Snapshot& s) { return s.owner() == computer_id_; })) return mine;
  return newest([&](const Snapshot& s) { return is_own(s); });
}

std::optional<Copied> Repo::copied() const {
  return copied_.read([](const std::optional<Copied>& copied) -> std::optional<Copied> {
    if (copied && !copied->accepted) return copied;
    return std::nullopt;
  });
}

Result<void> Repo::accept_copy() {
  // The note is written under the lock, so that it never lags behind a
  // record that changed meanwhile.
  return copied_.update([&](std::optional<Copied>& copied) -> Result<void> {
    if (!copied || copied->accepted) return {};
    copied->accepted = true;
    return write_copied(state_folder_, keys_, *copied);
  });
}

bool Repo::notice_restored(const std::vector<Snapshot>& listing) {
  uint64_t newest = 0;
  bool any = false;
  for (const Snapshot& s : listing) {
    if (s.owner() != computer_id_) continue;
    any = true;
    newest = std::max(newest, s.seq);
  }
  if (!any || high_seq_at_open_ == 0 || high_seq_at_open_ >= newest) return false;
  // A save in flight when the folder was last used explains a newer
  // snapshot of this computer as well as a restore does.
  if (unsettled()) return false;
  Copied copied{std::string(kRestored), computer_id_, clock_->unix_seconds(), false};
  // Best effort: the record in memory still answers until the next opening.
  (void)write_copied(state_folder_, keys_, copied);
  copied_.set(std::move(copied));
  return true;
}

Result<void> Repo::take_over(const std::vector<Snapshot>& listing) {
  const uint64_t now = clock_->unix_seconds();
  FormerComputers former = read_former_computers(state_folder_, keys_, *clock_);
  // Each is taken over no earlier than its newest snapshot: a clock here
  // behind the other computer's would otherwise leave every snapshot taken
  // over outside this computer's past.
  FormerComputers taken;
  for (const Snapshot& s : listing) {
    uint64_t& at = taken.try_emplace(s.owner(), now).first->second;
    at = std::max(at, s.time_unix);
  }
  for (auto& [owner, at] : taken) former.try_emplace(owner, at);
  FL_CHECK(write_former_computers(state_folder_, keys_, former));
  FL_CHECK(accept_copy());
  return write_note(state_folder_, note::kComputer, keys_, random::new_name());
}

}  // namespace ferrolune::repo
