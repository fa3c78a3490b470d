/*
 * Turns packs into report counters, `corrupt` lines and Damage entries. records_in picks the live
 * index records per pack, fetch or fetched yields a pack's bytes, and open_pack uses both: the
 * bytes to open, the records to tell whether a failure touches something the snapshots need.
 * sample_cold runs these steps for one cold pack and keeps its choice in a note between checks. A
 * 404 is counted and the check carries on, while other storage errors go back to the caller.
 */
#include "core/upkeep/check_packs.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "base/error_kinds.h"
#include "base/random.h"
#include "core/index/index_files.h"
#include "core/pack/pack.h"
#include "core/repo/notes.h"

namespace ferrolune::check {
namespace {

bool is_not_found(const Error& error) {
  const store::Refused* refused = store::find_refused(error);
  return refused != nullptr && refused->status == 404;
}

// The record's bytes, or an empty range (which does not open) when the
// table places it past the end.
ByteView record_bytes(ByteView pack, const pack::PackEntry& entry) {
  // Summed in 64 bits, so that 4294967295 and 2 give 4294967297 instead of wrapping to 1 and
  // passing the test below.
  const uint64_t end = uint64_t{entry.offset} + entry.len;
  if (end > pack.size()) return {};
  return pack.subspan(entry.offset, entry.len);
}

bool has_record(const std::vector<Record>& records, const Id16& id) {
  return std::any_of(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
}

// The pack to read: the one asked for last time while it is still cold,
// else a rotten one the snapshots need, else any.
const PackRef* choose_cold(repo::Repo& repo, const std::vector<PackRef>& cold,
                           const RecordMap& records) {
  const std::string noted = repo::read_note(repo.state_folder(), kColdSampleNote, repo.keys());
  // A noted pack that has since left `cold` matches nothing here, and a new one is chosen.
  for (const PackRef& p : cold)
    if (p.key == noted) return &p;
  const PackRef* chosen = nullptr;
  size_t seen = 0;
  for (const PackRef& p : cold) {
    if (!repo.is_rotten(p.id) || !records.contains(p.number)) continue;
    // Picks evenly in one pass without knowing the number of candidates: the k-th replaces the
    // choice with chance 1/k. Of three, the first survives with 1 x 1/2 x 2/3 = 1/3.
    if (draw(++seen) == 0) chosen = &p;
  }
  if (chosen != nullptr) return chosen;
  return cold.empty() ? nullptr : &cold[draw(cold.size())];
}

}  // namespace

size_t draw(size_t n) {
  // Seeded once per thread, at its first draw, so draws need no lock.
  thread_local std::mt19937_64 generator = [] {
    uint64_t seed = 0;
    random::fill(std::span(reinterpret_cast<uint8_t*>(&seed), sizeof seed));
    return std::mt19937_64(seed);
  }();
  // Both bounds are inclusive, hence n - 1. `n` must be at least 1: for 0 the bound would wrap to
  // the largest size_t.
  return std::uniform_int_distribution<size_t>(0, n - 1)(generator);
}

Result<std::optional<Bytes>> fetch(repo::Repo& repo, std::string_view key, CheckReport& report) {
  return fetched(repo.store()->get(key), report);
}

Result<std::optional<Bytes>> fetched(Result<Bytes> got, CheckReport& report) {
  if (got) return std::optional<Bytes>(std::move(*got));
  if (!is_not_found(got.error())) return fail(std::move(got).error());
  report.packs_missing += 1;
  return std::optional<Bytes>();
}

RecordMap records_in(const index::Index& index, const reach::Marks& marks,
                     const std::set<uint32_t>& packs) {
  RecordMap out;
  // Entries are made up front so that the lookup in the scan doubles as the test for a wanted
  // pack, and one pass over the index serves them all.
  for (uint32_t n : packs) out[n];
  index.each([&](const Id16& id, const index::Loc& loc) {
    auto it = out.find(loc.pack);
    if (it != out.end() && marks.is_live(id)) it->second.push_back({id, loc});
  });
  return out;
}

std::optional<std::vector<pack::PackEntry>> open_pack(repo::Repo& repo, const PackRef& pack,
                                                      ByteView bytes,
                                                      const std::vector<Record>& records,
                                                      CheckReport& report, Damage& damage) {
  report.packs_read += 1;
  const bool rotten = repo.is_rotten(pack.id);
  Result<pack::PackTable> table = pack::read_table(repo.keys(), bytes);
  if (!table) {
    if (!rotten || !records.empty()) report.corrupt.push_back(pack.key + ": " + table.error().message());
    damage.rotten.push_back(pack.id);
    // Without a table no single record can be tried, so all the needed ones count as damaged.
    for (const Record& r : records) damage.blobs.insert(r.id);
    return std::nullopt;
  }
  // Records open independently, so a large pack is opened on the pool's
  // threads; what they found is reported in table order afterwards.
  const std::vector<pack::PackEntry>& entries = table->entries;
  // One slot per entry: each task writes only the slots of its own range, so no lock is needed,
  // and the report is touched only by the loop after.
  std::vector<std::optional<std::string>> failures(entries.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, entries.size()),
                    [&](const tbb::blocked_range<size_t>& range) {
                      for (size_t i = range.begin(); i != range.end(); ++i) {
                        const pack::PackEntry& e = entries[i];
                        Result<Bytes> blob = pack::open_blob(repo.keys(), pack.id, e.id, e.offset,
                                                             record_bytes(bytes, e));
                        if (!blob) failures[i] = blob.error().message();
                      }
                    });
  bool whole = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!failures[i]) {
      report.blobs_verified += 1;
      continue;
    }
    whole = false;
    // A linear search, paid only for entries that failed.
    const bool needed = has_record(records, entries[i].id);
    if (!rotten || needed) report.corrupt.push_back(pack.key + ": " + *failures[i]);
    if (needed) damage.blobs.insert(entries[i].id);
    damage.rotten.push_back(pack.id);
  }
  // A table without entries counts as whole too.
  if (whole && rotten) repo.clear_rotten(pack.id);
  return std::move(table->entries);
}

Result<void> sample_cold(repo::Repo& repo, const std::vector<PackRef>& cold,
                         const RecordMap& records, CheckReport& report, Damage& damage) {
  const PackRef* sample = choose_cold(repo, cold, records);
  if (sample == nullptr) return {};
  static const std::vector<Record> kNone;
  auto found = records.find(sample->number);
  const std::vector<Record>& needed = found == records.end() ? kNone : found->second;
  (void)repo::write_note(repo.state_folder(), kColdSampleNote, repo.keys(), sample->key);

  // The note is written before this request, so an error here leaves it in place for the next
  // check.
  Result<store::Thaw> thaw = repo.store()->thaw(sample->key);
  if (!thaw && !is_not_found(thaw.error())) return fail(std::move(thaw).error());
  if (!thaw) {
    report.packs_missing += 1;
  } else if (*thaw == store::Thaw::Pending) {
    report.cold_pending = true;
    // The pack isn't read this time, so open_pack can't repeat its line; it is written here to
    // keep known damage in the report.
    if (repo.is_rotten(sample->id) && !needed.empty()) {
      report.corrupt.push_back(sample->key +
                               ": didn't open when it was last read, and it's on its way back to "
                               "be read again");
    }
    return {};  // the note stays, so the next check asks for the same pack
  } else {
    std::optional<Bytes> bytes = FL_TRY(fetch(repo, sample->key, report));
    // The pack can still be gone by now; fetch has then counted it as missing. `cold_read` counts
    // a pack that was read even if it turned out damaged.
    if (bytes) {
      (void)open_pack(repo, *sample, *bytes, needed, report, damage);
      report.cold_read += 1;
    }
  }
  (void)index::remove_if_any(repo.state_folder() / kColdSampleNote);
  return {};
}

}  // namespace ferrolune::check
