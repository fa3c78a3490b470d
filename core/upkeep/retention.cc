#include "core/upkeep/retention.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <vector>

#include "base/saturating.h"

namespace ferrolune::retention {
namespace {

struct Tier {
  uint64_t length;  // bucket length in seconds
  uint64_t lo;      // lowest age, inclusive
  uint64_t hi;      // highest age, inclusive
};

std::array<Tier, 3> tiers_of(const Retention& r) {
  return {Tier{3'600, 0, r.hourly_for}, Tier{86'400, add_saturating(r.hourly_for, 1), r.daily_for},
          Tier{604'800, add_saturating(r.daily_for, 1), r.weekly_for}};
}

uint64_t age_at(uint64_t now, uint64_t time) { return now > time ? now - time : 0; }

// When the computer `key` stopped backing up here, as the former computers
// say it; none for one in use. A computer that saved a snapshot after it
// was taken over (the one a recovery joined from goes on as itself) is still
// in use, whatever the map says.
std::optional<uint64_t> former_time(const repo::FormerComputers& former, const std::string& key,
                                    uint64_t newest) {
  auto it = former.find(key);
  if (it == former.end() || newest > it->second) return std::nullopt;
  return it->second;
}

// The earliest moment at which a later snapshot at `t` displaces `s` from
// a shared bucket, over every tier; none when it never does.
std::optional<uint64_t> displaced_at(const std::array<Tier, 3>& tiers, uint64_t s, uint64_t t,
                                     uint64_t since) {
  std::optional<uint64_t> best;
  for (const Tier& tier : tiers) {
    if (tier.lo > tier.hi) continue;
    const uint64_t reach = add_saturating(t, tier.lo);
    if (age_at(reach, s) > tier.hi) continue;
    if (s / tier.length != t / tier.length) continue;
    const uint64_t when = std::max(reach, since);
    if (!best || when < *best) best = when;
  }
  return best;
}

}  // namespace

Retention Retention::standard(bool forever) {
  Retention r;
  if (forever) r.weekly_for = kForever;
  return r;
}

std::set<std::string> Retention::keep_past(std::span<const repo::Snapshot> list, uint64_t now,
                                           const repo::FormerComputers& former) const {
  std::set<std::string> keep;
  if (list.empty()) return keep;
  const auto tiers = tiers_of(*this);

  // Thinned buckets: the latest snapshot of each bucket of its own tier.
  std::set<std::tuple<std::string, std::string, uint64_t, uint64_t>> buckets;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const uint64_t age = age_at(now, it->time_unix);
    const Tier* tier = nullptr;
    for (const Tier& t : tiers) {
      if (age <= t.hi) {
        tier = &t;
        break;
      }
    }
    if (tier == nullptr) continue;
    if (buckets.emplace(it->owner(), it->host, tier->length, it->time_unix / tier->length).second)
      keep.insert(it->id);
  }

  keep.insert(list.back().id);

  // The newest of each computer, unless it is a former one whose time ran out.
  std::set<std::string> seen;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const std::string& key = it->owner();
    if (!seen.insert(key).second) continue;
    const std::optional<uint64_t> v = former_time(former, key, it->time_unix);
    if (v && now > add_saturating(*v, weekly_for)) continue;
    keep.insert(it->id);
  }
  return keep;
}

std::map<std::string, uint64_t> Retention::kept_until_past(
    std::span<const repo::Snapshot> list, uint64_t since,
    const repo::FormerComputers& former) const {
  std::map<std::string, uint64_t> until;
  const auto tiers = tiers_of(*this);

  std::map<std::string, std::vector<const repo::Snapshot*>> groups;
  for (const repo::Snapshot& s : list) groups[s.owner()].push_back(&s);

  for (const auto& [key, group] : groups) {
    uint64_t t_max = 0;
    for (const repo::Snapshot* s : group) t_max = std::max(t_max, s->time_unix);
    const std::optional<uint64_t> taken_over = former_time(former, key, t_max);
    // A computer still in use will back up again: after its newest snapshot
    // and not before the moment counted from.
    const std::optional<uint64_t> next_backup =
        taken_over ? std::nullopt : std::optional(add_saturating(std::max(t_max, since), 1));

    for (size_t i = 0; i < group.size(); ++i) {
      const uint64_t s = group[i]->time_unix;
      std::optional<uint64_t> best;
      auto consider = [&](std::optional<uint64_t> when) {
        if (when && (!best || *when < *best)) best = when;
      };
      for (size_t j = i + 1; j < group.size(); ++j)
        consider(displaced_at(tiers, s, group[j]->time_unix, since));
      if (next_backup) consider(displaced_at(tiers, s, *next_backup, since));
      if (weekly_for < kForever) {
        const bool last_of_former = taken_over && i + 1 == group.size();
        const uint64_t base = last_of_former ? std::max(s, *taken_over) : s;
        consider(std::max(since, add_saturating(add_saturating(base, weekly_for), 1)));
      }
      if (best) until[group[i]->id] = *best;
    }
  }
  return until;
}

}  // namespace ferrolune::retention
