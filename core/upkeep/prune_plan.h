// The prune's decisions about packs, made from one pass over the side
// index's records against the walk's sorted key lists: which packs are dead,
// which are rewritten (and whether they move to cold), and what each
// deletion frees. Pure apart from reading the index; thread-safe as the
// index is.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/fixed.h"
#include "core/index/index.h"
#include "core/upkeep/prune.h"
#include "core/repo/reach.h"
#include "core/upkeep/repack.h"
#include "core/upkeep/strays.h"

namespace ferrolune::retention {

struct Plan {
  std::vector<bool> dead;      // by pack number
  std::vector<Doomed> delete_list;
  Chosen chosen;
  bool more_for_cold = false;
};

std::vector<PackStat> count_packs(const index::Index& side, const reach::Marks& marks);

// `stored` holds the storage modification time of each hot pack listed,
// `sizes` the listed size of each pack.
Plan decide(const index::Index& side, const std::vector<PackStat>& stats,
            const std::optional<ColdMove>& cold,
            const std::unordered_map<Id16, int64_t, IdHash>& stored,
            const std::unordered_map<Id16, uint64_t, IdHash>& sizes, uint64_t now);

// Fills the chosen packs' live records, in index order.
void gather_records(const index::Index& side, const reach::Marks& marks, Chosen& chosen);

}  // namespace ferrolune::retention
