// Repacking: the live records of the packs a prune chose are copied into
// new packs (the big ones of packs moving to cold into cold packs, kept
// apart by whether a newest snapshot needs them), and a fresh set of index
// segments describes everything that stays live.
//
// A chosen pack counts as replaced in full only when every one of its live
// records reached a new pack in storage; only those are deleted later. A
// pack the index lists that storage says is gone (404) fails repacking:
// the index is wrong and nothing may be deleted. Any other read failure
// leaves that pack as it is. A failed upload gives up its tier for the
// rest of the prune. Nothing written here is referenced by the local index
// until the prune adopts the fresh side index.
//
// Thread-safety: used from the prune's own thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/fixed.h"
#include "core/control/control.h"
#include "core/index/index.h"
#include "core/index/seen_segments.h"
#include "core/repo/repo.h"
#include "core/upkeep/prune_lease.h"
#include "core/repo/reach.h"

namespace ferrolune::retention {

// A record as the index holds it.
struct IndexRecord {
  Id16 id{};
  index::Loc loc;
};

// One pack chosen for rewriting.
struct Sparse {
  std::vector<IndexRecord> records;  // its live records, in index order
  Id16 pack{};
  uint64_t dead = 0;  // what deleting it gives back: its stored size less its live bytes
  bool to_cold = false;
  pack::Tier tier = pack::Tier::Hot;
  uint64_t big = 0;  // live bytes of big files (counted when it moves to cold)
};

using Chosen = std::map<uint32_t, Sparse>;  // by pack number of the side index

// The size at which a new pack of each tier is finished.
using Targets = std::array<size_t, 3>;
inline constexpr Targets kTargets = {4'194'304, 16'777'216, 33'554'432};

// Told of each chosen pack once repacking is done with it, copied or left
// as it is.
using Copied = std::function<void(const Sparse&)>;

// The pack numbers replaced in full; every pack written is added to
// `written`, even when repacking then fails, so that it can be undone.
Result<std::set<uint32_t>> repack(repo::Repo& repo, const index::Index& side, const reach::Marks& marks,
                                  const Chosen& chosen,
                                  std::vector<index::SegmentPack>& written,
                                  control::Control& control, PruneLease& lease,
                                  const Copied& copied, const Targets& targets = kTargets);

// Writes new index segments of at most kSegmentRecords records, holding each
// (sent with the held segments), and records them in a fresh side index.
class SegmentWriter {
 public:
  static constexpr size_t kSegmentRecords = 262'144;
  using Visit = std::function<Result<void>()>;

  SegmentWriter(repo::Repo& repo, index::Index& fresh, index::SeenSegments* seen, Visit visit,
                std::unordered_map<Id16, uint64_t, IdHash> pack_sizes)
      : repo_(repo), fresh_(fresh), seen_(seen), visit_(std::move(visit)),
        sizes_(std::move(pack_sizes)) {}

  Result<void> add(const Id16& pack, pack::Tier tier, const pack::PackEntry& entry);
  // The stored size of a pack the listing did not know (one just written).
  void know_size(const Id16& pack, uint64_t size) { sizes_[pack] = size; }
  Result<void> flush();
  // The segments written so far, in order.
  const std::vector<std::string>& names() const { return names_; }

 private:
  repo::Repo& repo_;
  index::Index& fresh_;
  index::SeenSegments* seen_;
  Visit visit_;
  std::unordered_map<Id16, uint64_t, IdHash> sizes_;
  std::vector<index::SegmentPack> pending_;
  std::unordered_map<Id16, size_t, IdHash> slot_;  // pack id to its place in pending_
  size_t count_ = 0;
  std::vector<std::string> names_;
};

// Marks the replaced packs dead (next to those with no live record), then
// hands every live record of every surviving pack and every entry of the
// written packs to the writer, and flushes it.
Result<void> write_segments(const std::vector<index::SegmentPack>& written,
                            std::vector<bool>& dead, const std::set<uint32_t>& replaced,
                            const index::Index& side, const reach::Marks& marks, SegmentWriter& writer,
                            const control::Control& control, PruneLease& lease);

}  // namespace ferrolune::retention
