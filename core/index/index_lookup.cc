// Lookups in the local index: the table search and the read-only operations.
#include <algorithm>
#include <limits>

#include "core/index/index.h"

namespace ferrolune::index {
namespace {

using u128 = unsigned __int128;

// Interpolation pays while the ids in range are still spread evenly; after
// this many probes, or once their keys stop telling them apart, bisection
// keeps the worst case logarithmic.
constexpr unsigned kInterpolatingProbes = 4;

// Picks the probe as an offset from `lo`, within 0 to span - 1; `span` must be at least 1. For
// span 100, keys 0 to 1000 and k = 250 it gives 25. Equal keys go to bisection, which also avoids
// dividing by zero.
uint64_t next_step(uint64_t span, uint64_t k, uint64_t lo_key, uint64_t hi_key, unsigned probes) {
  if (probes >= kInterpolatingProbes || hi_key <= lo_key) return span / 2;
  uint64_t d = k > lo_key ? k - lo_key : 0;
  // The product of two 64-bit numbers needs 128 bits. A k at or above hi_key would give `span` or
  // more, so the guess is held to the last record.
  u128 guess = u128{d} * span / (hi_key - lo_key);
  return static_cast<uint64_t>(std::min<u128>(span - 1, guess));
}

}  // namespace

std::optional<Loc> find_in_span(ByteView table, const Id16& id, const Span& span) {
  const uint8_t* records = table.data();
  const uint64_t k = id_key(id.data());
  // Clamped to the table's whole records, so no probe reads past its end whatever the span says.
  uint64_t hi = std::min<uint64_t>(span.hi, table.size() / kRecordSize);
  uint64_t lo = std::min(span.lo, hi);
  uint64_t lo_key = span.lo_key;
  uint64_t hi_key = span.hi_key;
  if (lo >= hi) return std::nullopt;
  // The id, if present, lies in [lo, hi), which is never empty here. Each probe drops at least the
  // record it read, so the loop ends.
  for (unsigned probes = 0;; ++probes) {
    uint64_t i = lo + next_step(hi - lo, k, lo_key, hi_key, probes);
    const uint8_t* rec = records + i * kRecordSize;
    int order = compare_ids(rec, id.data());
    if (order == 0) return record_loc(rec);
    if (order > 0) {
      // The probe was the first record left, so nothing before it can match.
      if (lo >= i) return std::nullopt;
      hi = i;
      hi_key = id_key(rec);
    } else {
      lo = i + 1;
      lo_key = id_key(rec);
      if (lo >= hi) return std::nullopt;
    }
  }
}

std::optional<Loc> find_in_table(ByteView table, const Id16& id) {
  return find_in_span(table, id, Span{.lo = 0, .hi = table.size() / kRecordSize});
}

// The delta is searched first, so its entry wins over the table's. Its lock is released before the
// table's is taken; find_locked is the variant for a caller holding both.
std::optional<Loc> Index::get(const Id16& id) const {
  {
    ReaderLock delta(delta_mu_);
    if (auto it = delta_.find(id); it != delta_.end()) return it->second;
  }
  ReaderLock table(table_mu_);
  return find_mapped(id);
}

// The caller holds the table lock.
std::optional<Loc> Index::find_mapped(const Id16& id) const {
  if (!directory_.built()) return find_in_table(table_.bytes(), id);
  return find_in_span(table_.bytes(), id, directory_.bucket(id_key(id.data())));
}

// The caller holds the delta lock and the table lock.
std::optional<Loc> Index::find_locked(const Id16& id) const {
  if (auto it = delta_.find(id); it != delta_.end()) return it->second;
  return find_mapped(id);
}

std::optional<PackInfo> Index::pack(uint32_t number) const {
  ReaderLock packs(packs_mu_);
  if (number >= packs_.size()) return std::nullopt;
  return packs_.at(number);
}

size_t Index::pack_count() const {
  ReaderLock packs(packs_mu_);
  return packs_.size();
}

size_t Index::delta_size() const {
  ReaderLock delta(delta_mu_);
  return delta_.size();
}

// The two counts are taken under separate locks, and an id held in both places would count twice,
// whereas each() visits it once.
uint64_t Index::blob_count() const {
  uint64_t records;
  {
    ReaderLock table(table_mu_);
    records = table_.bytes().size() / kRecordSize;
  }
  return records + delta_size();
}

// The delta lock spans both passes, so an id skipped in the table is still there to visit in the
// delta. `visit` runs under these locks and must not call anything that takes them for writing.
void Index::each(const std::function<void(const Id16&, const Loc&)>& visit) const {
  ReaderLock delta(delta_mu_);
  {
    ReaderLock table(table_mu_);
    ByteView bytes = table_.bytes();
    for (size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
      Id16 id = record_id(bytes.data() + at);
      if (!delta_.contains(id)) visit(id, record_loc(bytes.data() + at));
    }
  }
  for (const auto& [id, loc] : delta_) visit(id, loc);
}

}  // namespace ferrolune::index
