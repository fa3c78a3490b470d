// Leases: small sealed objects under "leases/" by which a computer announces
// that it is backing up or pruning, so that computers sharing one backup do
// not prune beside a backup, nor back up beside a prune, without locks that
// go stale.
//
// A lease object holds a Note ({"work","computer","time_unix"}, compact JSON)
// sealed with the kind word "lease", put under the meta tier with a run
// control of its own: pausing or stopping the job never holds a lease write
// back. Two backups may overlap; another computer's lease at most 1,799 s old
// with a prune on either side is control::Busy. A prune deletes stale leases
// of others and every other lease of its own computer. Letting a lease go
// (destroying it) deletes its object, best effort.
//
// Times are unix seconds. Storage's clock (now minus the store's clock
// offset) counts only when the offset is more than 120 s either way: own
// time (written into notes, keeping, lapsing) is the later of the two, the
// time by which others' leases are judged the earlier. Sums and differences
// saturate.
//
// Thread-safety: one Lease is shared by every thread of its job. keep() may
// be called from all of them at once: a compare-and-swap lets one writer
// through per keep interval and the others return at once. No lock is held.
// The lease refers to its repository, which must outlive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/thread_safety.h"
#include "core/crypto/keys.h"
#include "core/json/json_enums.h"
#include "core/json/json_record.h"

namespace ferrolune::repo {
class Repo;
}

namespace ferrolune::lease {

enum class Work : uint8_t { Backup = 0, Prune = 1 };

constexpr auto json_form(json::Tag<Work>) {
  return json::unit_enum<Work>("Work", {{"Backup", Work::Backup}, {"Prune", Work::Prune}});
}

struct Note {
  Work work = Work::Backup;
  std::string computer;
  uint64_t time_unix = 0;
  bool operator==(const Note&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Note>("Note", field("work", &Note::work, required),
                        field("computer", &Note::computer, required),
                        field("time_unix", &Note::time_unix, required));
  }
};

inline constexpr std::string_view kLeaseKind = "lease";
inline constexpr std::string_view kLeasePrefix = "leases/";
// Storage's clock counts only beyond this skew.
inline constexpr uint64_t kSkewThatCounts = 120;
inline constexpr uint64_t kKeepEvery = 300;
// More than this between writes makes a lease lapsed.
inline constexpr uint64_t kLapseAfter = 1'199;
// Another computer's lease at most this old is fresh.
inline constexpr uint64_t kFreshFor = 1'799;

// The sealed object of a note.
Result<Bytes> seal_note(const keys::Keys& keys, const Note& note);
// The note of a sealed lease object.
Result<Note> open_note(const keys::Keys& keys, ByteView sealed);

// `now` and storage's clock by the store's `offset` (this computer minus
// storage), as the two rules above combine them.
uint64_t own_time(uint64_t now, std::optional<int64_t> offset);
uint64_t others_time(uint64_t now, std::optional<int64_t> offset);

class Lease {
 public:
  // Writes a new lease for `work` and then checks the others; on failure the
  // new object is deleted again.
  static Result<std::unique_ptr<Lease>> take(repo::Repo& repo, Work work);
  // Lets the lease go: deletes its object, ignoring a failure.
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  // Writes the note again once kKeepEvery has passed since the last attempt.
  // Never fails: a failed write shows only through lapsing.
  void keep();
  // Writes the note now, then checks the others; lapsed clears only when
  // both succeed.
  Result<void> renew();
  bool lapsed() const;
  // Reads every other lease and decides; control::Busy on a conflict.
  Result<void> check_others();
  Result<void> write_record(uint64_t time);

  const std::string& key() const { return key_; }
  Work work() const { return work_; }
  uint64_t written() const { return written_.load(); }

 private:
  Lease(repo::Repo& repo, Work work, std::string key, uint64_t now);
  uint64_t own_now() const;
  uint64_t others_now() const;

  repo::Repo& repo_;
  const Work work_;
  const std::string key_;
  std::atomic<uint64_t> written_;
  std::atomic<uint64_t> attempted_;
  std::atomic<bool> lapsed_{false};
};

}  // namespace ferrolune::lease

namespace ferrolune::repo {

// What a backup pass keeps for its whole length: its lease, and the work
// lock held for reading. Letting it go releases the hold, then the lease.
// The hold is handed from the catch-up to the pass, across a return, which
// clang's lock check cannot follow: a plain std::shared_lock keeps it.
struct BackupHold {
  std::unique_ptr<lease::Lease> lease;
  std::shared_lock<SharedMutex> hold;
};

}  // namespace ferrolune::repo
