#include "core/upkeep/prune_plan.h"

#include <algorithm>

namespace ferrolune::retention {

std::vector<PackStat> count_packs(const index::Index& side, const reach::Marks& marks) {
  std::vector<PackStat> stats(side.pack_count());
  side.each([&](const Id16& id, const index::Loc& loc) {
    if (loc.pack >= stats.size()) return;
    PackStat& s = stats[loc.pack];
    s.total += loc.len;
    if (!marks.is_live(id)) return;
    s.live += loc.len;
    ++s.live_count;
    if (marks.is_big(id)) s.big += loc.len;
  });
  return stats;
}

Plan decide(const index::Index& side, const std::vector<PackStat>& stats,
            const std::optional<ColdMove>& cold,
            const std::unordered_map<Id16, int64_t, IdHash>& stored,
            const std::unordered_map<Id16, uint64_t, IdHash>& sizes, uint64_t now) {
  Plan plan;
  plan.dead.assign(stats.size(), false);
  uint64_t budget = cold ? cold->budget : 0;
  for (uint32_t n = 0; n < stats.size(); ++n) {
    const std::optional<index::PackInfo> info = side.pack(n);
    if (!info) continue;
    const PackStat& s = stats[n];
    // What deleting the pack gives back is its size in storage. Its records
    // alone can say far less: a blob stored again elsewhere is placed by
    // the index in the newer pack only, so a pack whose every blob was
    // stored again has no records left at all.
    const auto listed = sizes.find(info->id);
    const uint64_t size = listed != sizes.end() ? std::max(listed->second, s.total) : s.total;
    if (s.live_count == 0) {
      plan.dead[n] = true;
      plan.delete_list.push_back({info->tier, info->id, size});
      continue;
    }
    auto choose = [&](bool to_cold) {
      plan.chosen[n] = Sparse{{}, info->id, size - s.live, to_cold, info->tier, s.big};
    };
    if (cold && info->tier == pack::Tier::Hot && s.big > 0 && s.live <= 2 * s.big) {
      auto m = stored.find(info->id);
      const bool old_enough =
          m != stored.end() &&
          (static_cast<int64_t>(now) > m->second ? now - static_cast<uint64_t>(m->second) : 0) >=
              cold->min_age;
      if (old_enough && budget >= s.big) {
        budget -= s.big;
        choose(true);
        continue;
      }
      if (old_enough) plan.more_for_cold = true;
    }
    if (info->tier == pack::Tier::Cold) continue;  // cold packs are never rewritten
    // More than half dead; T / 2 > L compared exactly.
    if (s.total > 2 * s.live) choose(false);
  }
  return plan;
}

void gather_records(const index::Index& side, const reach::Marks& marks, Chosen& chosen) {
  if (chosen.empty()) return;
  side.each([&](const Id16& id, const index::Loc& loc) {
    auto it = chosen.find(loc.pack);
    if (it != chosen.end() && marks.is_live(id)) it->second.records.push_back({id, loc});
  });
}

}  // namespace ferrolune::retention
