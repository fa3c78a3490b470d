// The integrity check's reading of packs: which index records of the packs
// to read the snapshots reach, opening a fetched pack record by record, and
// the one cold pack a check may read.
//
// Every record of a pack read is opened, needed or not: damage anywhere in
// a pack is damage. Which records the snapshots reach decides only whether
// a pack already known to be rotten is worth a line again.
//
// Cold packs are never read without asking storage to bring them back
// first, and at most one per check. The note cold-sample remembers the pack
// asked for, so that every check asks for the same one until it is read.
//
// Thread-safety: runs on the check's thread; writes only the report and the
// lists it is given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/index/index.h"
#include "core/pack/pack_entry.h"
#include "core/repo/repo.h"
#include "core/repo/reach.h"
#include "core/upkeep/check_report.h"

namespace ferrolune::check {

// The local note naming the cold pack asked for and not yet read.
inline constexpr std::string_view kColdSampleNote = "cold-sample";

// One pack the check may read.
struct PackRef {
  Id16 id{};
  uint32_t number = 0;  // the local index's number for the pack
  std::string key;      // store::pack_key of its tier and id
};

// One record of the local index.
struct Record {
  Id16 id{};
  index::Loc loc;
};

using RecordMap = std::map<uint32_t, std::vector<Record>>;

// What the reads found damaged: the packs to add to the rotten set (once
// per record that failed) and the ids of the snapshots' blobs among what
// failed to open, whose files can't be restored until they are stored again.
struct Damage {
  std::vector<Id16> rotten;
  std::unordered_set<Id16, IdHash> blobs;
};

// The bytes of `key`; none when storage answers 404 (counted in
// `packs_missing`); any other failure is the error.
Result<std::optional<Bytes>> fetch(repo::Repo& repo, std::string_view key, CheckReport& report);
// The same for the answer of a get made elsewhere.
Result<std::optional<Bytes>> fetched(Result<Bytes> got, CheckReport& report);

// For every pack number of `packs` an entry, holding the index's records of
// that pack whose blob the walk reached.
RecordMap records_in(const index::Index& index, const reach::Marks& marks,
                     const std::set<uint32_t>& packs);

// Opens the pack's table and every record; damage becomes lines in
// `corrupt` and goes into `damage`. A rotten pack that opens whole leaves
// the rotten set. Gives the table, or none when it does not open.
std::optional<std::vector<pack::PackEntry>> open_pack(repo::Repo& repo, const PackRef& pack,
                                                      ByteView bytes,
                                                      const std::vector<Record>& records,
                                                      CheckReport& report, Damage& damage);

// Reads one cold pack when storage has it ready, else asks for it.
Result<void> sample_cold(repo::Repo& repo, const std::vector<PackRef>& cold,
                         const RecordMap& records, CheckReport& report, Damage& damage);

// A uniform draw from [0, n), from this thread's generator.
size_t draw(size_t n);

}  // namespace ferrolune::check
