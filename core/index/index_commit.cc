// Changes to the local index: adding packs, committing, merging, shedding,
// clearing and adopting.
#include <algorithm>
#include <cstdio>

#include "base/check.h"
#include "core/index/index.h"
#include "platform/durable.h"

namespace ferrolune::index {
namespace {

constexpr size_t kDeltaBuffer = size_t{64} << 10;
constexpr size_t kMergeBuffer = size_t{1} << 20;

using Entry = std::pair<Id16, Loc>;

Result<void> rename_if_any(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (platform::disk().rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
    return fail_errno("rename", from);
  }
  return {};
}

}  // namespace

uint64_t merge_threshold(uint64_t table_bytes) {
  return std::max<uint64_t>(kMergeEntries, table_bytes / kMergeBytesPerEntry);
}

std::pair<uint32_t, bool> PackTable::insert(const Id16& id, pack::Tier tier) {
  auto [it, added] = numbers_.try_emplace(id, static_cast<uint32_t>(packs_.size()));
  if (added) packs_.push_back(PackInfo{id, tier});
  return {it->second, added};
}

std::optional<uint32_t> PackTable::find(const Id16& id) const {
  auto it = numbers_.find(id);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

Result<void> Index::add_pack(const SegmentPack& pack, bool replace) {
  uint32_t number = FL_TRY(record_pack(pack, replace));
  return record_entries(pack, number, replace);
}

Result<uint32_t> Index::record_pack(const SegmentPack& pack, bool replace) {
  WriterLock packs(packs_mu_);
  if (auto known = packs_.find(pack.id)) {
    if (replace && packs_.at(*known).tier != pack.tier) {
      packs_.set_tier(*known, pack.tier);
      FL_CHECK(rewrite_tier(*known, pack.tier));
    }
    return *known;
  }
  FL_CHECK(append_pack_record(pack.id, pack.tier));
  return packs_.insert(pack.id, pack.tier).first;
}

// The caller holds the packs lock.
Result<void> Index::rewrite_tier(uint32_t number, pack::Tier tier) {
  FL_DCHECK(number < packs_.size());
  uint64_t at = uint64_t{number} * kPackRecordSize + kTierOffset;
  return rewrite_byte(file(kPacksName), at, static_cast<uint8_t>(tier));
}

// The caller holds the packs lock.
Result<void> Index::append_pack_record(const Id16& id, pack::Tier tier) {
  MutexLock lock(packs_file_mu_);
  if (!packs_file_.is_open()) {
    FL_CHECK(packs_file_.open_append(file(kPacksName), 0));
    // Record i must stay pack number i: drop what a failed append left.
    FL_CHECK(packs_file_.cut_to(uint64_t{packs_.size()} * kPackRecordSize));
  }
  uint8_t record[kPackRecordSize];
  encode_pack_record(id, tier, record);
  auto written = packs_file_.write(record);
  // The write's failure is the one to report; the next append reopens and
  // cuts the torn record.
  if (!written) (void)packs_file_.close();
  return written;
}

Result<void> Index::record_entries(const SegmentPack& pack, uint32_t number, bool replace) {
  MutexLock file_lock(delta_file_mu_);
  if (!delta_file_.is_open()) FL_CHECK(delta_file_.open_append(file(kDeltaName), kDeltaBuffer));
  WriterLock delta(delta_mu_);
  ReaderLock table(table_mu_);
  for (const pack::PackEntry& entry : pack.entries) {
    Loc loc{number, entry.offset, entry.len};
    auto current = find_locked(entry.id);
    if (current && (!replace || *current == loc)) continue;
    uint8_t record[kRecordSize];
    encode_record(entry.id, loc, record);
    FL_CHECK(delta_file_.write(record));
    delta_.insert_or_assign(entry.id, loc);
  }
  return {};
}

Result<void> Index::commit() {
  {
    MutexLock lock(packs_file_mu_);
    if (packs_file_.is_open()) FL_CHECK(packs_file_.sync());
  }
  {
    MutexLock lock(delta_file_mu_);
    if (delta_file_.is_open()) FL_CHECK(delta_file_.sync());
  }
  uint64_t threshold;
  {
    ReaderLock table(table_mu_);
    threshold = merge_threshold(table_.bytes().size());
  }
  if (delta_size() < threshold || low_space()) return {};
  return merge();
}

Result<void> Index::merge() {
  MutexLock file_lock(delta_file_mu_);
  WriterLock delta(delta_mu_);
  if (delta_.empty()) return {};
  std::vector<Entry> sorted(delta_.begin(), delta_.end());
  std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
    return compare_ids(a.first.data(), b.first.data()) < 0;
  });
  uint64_t most_records;
  {
    ReaderLock table(table_mu_);
    most_records = table_.bytes().size() / kRecordSize + sorted.size();
  }
  // The temporary is as large as the table: it goes when any step fails.
  TableDirectory::Builder directory(most_records);
  FL_CHECK_CTX("writing local index",
               platform::replace_file(file(kTableName), file(kTableTempName),
                                      platform::kPrivateFile,
                                      [&](int fd) { return write_merged(sorted, fd, directory); }));
  Mapping next = FL_TRY(map_table(file(kTableName)));
  TableDirectory built = directory_for(next.bytes(), std::move(directory).finish());
  put_table(std::move(next), std::move(built));
  // Every record of the delta is in the new table now; a delta file that
  // outlives a crash here only repeats it.
  (void)delta_file_.close();
  (void)remove_if_any(file(kDeltaName));
  DeltaMap().swap(delta_);
  return {};
}

// Streams the mapped table and the sorted delta into `fd` through a bounded
// buffer, the delta's record winning where both hold an id, and gives each
// record written to `directory`. The caller holds the delta lock.
Result<void> Index::write_merged(const std::vector<Entry>& sorted, int fd,
                                 TableDirectory::Builder& directory) {
  FL_DCHECK(std::is_sorted(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
    return compare_ids(a.first.data(), b.first.data()) < 0;
  }));
  ReaderLock table(table_mu_);
  ByteView old = table_.bytes();
  const size_t records = old.size() / kRecordSize;
  Bytes buffer;
  buffer.reserve(kMergeBuffer);
  auto put = [&](const uint8_t* record) -> Result<void> {
    directory.add_record(record);
    buffer.insert(buffer.end(), record, record + kRecordSize);
    if (buffer.size() + kRecordSize <= kMergeBuffer) return {};
    FL_CHECK(platform::write_all(fd, buffer));
    buffer.clear();
    return {};
  };
  size_t t = 0;
  size_t d = 0;
  uint8_t record[kRecordSize];
  while (t < records || d < sorted.size()) {
    const uint8_t* from_table = t < records ? old.data() + t * kRecordSize : nullptr;
    int order = !from_table           ? 1
                : d == sorted.size() ? -1
                                     : compare_ids(from_table, sorted[d].first.data());
    if (order < 0) {
      FL_CHECK(put(from_table));
      ++t;
      continue;
    }
    encode_record(sorted[d].first, sorted[d].second, record);
    FL_CHECK(put(record));
    ++d;
    if (order == 0) ++t;
  }
  return platform::write_all(fd, buffer);
}

void Index::put_table(Mapping next, TableDirectory directory) {
  Mapping old;
  {
    WriterLock table(table_mu_);
    old = std::exchange(table_, std::move(next));
    directory_ = std::move(directory);
  }
  // `old` is unmapped here, after lookups may go on with the new table.
}

Result<void> Index::shed() {
  if (delta_size() >= kMergeEntries && !low_space()) FL_CHECK(merge());
  // Merges and clears replace `index.bin` only while holding the delta file;
  // holding it here keeps a mapping of the old file from coming back.
  MutexLock file_lock(delta_file_mu_);
  Mapping next = FL_TRY(map_table(file(kTableName)));
  TableDirectory current;
  {
    ReaderLock table(table_mu_);
    current = directory_;
  }
  TableDirectory directory = directory_for(next.bytes(), std::move(current));
  put_table(std::move(next), std::move(directory));
  return {};
}

Result<void> Index::clear() {
  WriterLock packs(packs_mu_);
  MutexLock packs_file_lock(packs_file_mu_);
  MutexLock delta_file_lock(delta_file_mu_);
  WriterLock delta(delta_mu_);
  // Both files are removed below, so what the writers still hold is moot.
  (void)delta_file_.close();
  (void)packs_file_.close();
  put_table(Mapping(), TableDirectory());
  packs_ = PackTable();
  delta_.clear();
  for (auto name : {kTableName, kDeltaName, kPacksName}) FL_CHECK(remove_if_any(file(name)));
  return {};
}

Result<void> Index::adopt(Index& other) {
  FL_CHECK(clear());
  {
    MutexLock file_lock(delta_file_mu_);
    FL_CHECK(rename_if_any(other.file(kPacksName), file(kPacksName)));
    FL_CHECK(rename_if_any(other.file(kTableName), file(kTableName)));
    FL_CHECK(platform::sync_folder(folder_));
    Mapping next = FL_TRY(map_table(file(kTableName)));
    TableDirectory directory = TableDirectory::of(next.bytes());
    put_table(std::move(next), std::move(directory));
  }
  WriterLock theirs(other.packs_mu_);
  WriterLock ours(packs_mu_);
  packs_ = std::exchange(other.packs_, PackTable());
  {
    // The other index's files are ours now: it must neither append to our
    // pack table nor keep naming packs it no longer has.
    MutexLock their_file(other.packs_file_mu_);
    (void)other.packs_file_.close();
  }
  other.put_table(Mapping(), TableDirectory());
  return {};
}

}  // namespace ferrolune::index
