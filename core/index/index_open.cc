// Opening the local index: one pass over its files, their consistency
// rules, and the table's directory built on the way.
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/index/index.h"

namespace ferrolune::index {
namespace {

// The table is scanned at opening through a buffer of about 1 MiB holding
// whole records only.
constexpr size_t kScanBuffer = (size_t{1} << 20) / kRecordSize * kRecordSize;

// The largest pack number + 1 named by whole records (0 without records).
uint64_t packs_named(ByteView records) {
  uint64_t needed = 0;
  for (size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize) {
    needed = std::max<uint64_t>(needed, record_loc(records.data() + at).pack + uint64_t{1});
  }
  return needed;
}

struct TableScan {
  bool good = true;           // absent, or a whole number of records
  uint64_t size = 0;          // bytes
  uint64_t packs_needed = 0;  // largest pack number + 1
  TableDirectory directory;   // of the records read
};

// One pass over `index.bin` at opening, to check the pack numbers it names
// and to build its directory.
Result<TableScan> scan_table(const std::filesystem::path& file) {
  auto [fd, size] = FL_TRY(open_if_present(file));
  TableScan scan;
  scan.good = size % kRecordSize == 0;
  scan.size = size;
  if (!fd.ok() || !scan.good || scan.size == 0) return scan;
  TableDirectory::Builder directory(size / kRecordSize);
  Bytes buf(std::min<uint64_t>(kScanBuffer, scan.size));
  for (;;) {
    size_t n = FL_TRY_CTX(fmt::format("reading {}", file.string()), platform::read_full(fd.get(), buf));
    ByteView read(buf.data(), n);
    scan.packs_needed = std::max(scan.packs_needed, packs_named(read));
    directory.add(read);
    if (n < buf.size()) break;
  }
  scan.directory = std::move(directory).finish();
  return scan;
}

// The pack table of `packs.bin`'s records; none when a tier byte is unknown
// or a pack id repeats.
std::optional<PackTable> read_pack_table(ByteView records) {
  PackTable table;
  for (size_t at = 0; at + kPackRecordSize <= records.size(); at += kPackRecordSize) {
    const uint8_t* rec = records.data() + at;
    auto tier = pack::tier_from_byte(rec[kTierOffset]);
    if (!tier) return std::nullopt;
    if (!table.insert(record_id(rec), *tier).second) return std::nullopt;
  }
  return table;
}

// An absent, non-regular or empty list counts as no seen segments.
bool has_seen_segments(const std::filesystem::path& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

Result<void> create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(Error::os(ec.value(), "mkdir", folder));
  return {};
}

}  // namespace

Result<std::shared_ptr<Index>> Index::open(const std::filesystem::path& folder) {
  FL_CHECK(create_folder(folder));
  std::shared_ptr<Index> index(new Index(folder));
  // What a merge that failed or was killed left: as large as the table, and
  // never read. Removing it is only to give the space back, so a failure to
  // is no reason not to open (the next merge replaces it anyway).
  (void)remove_if_any(index->file(kTableTempName));
  Bytes delta = FL_TRY(open_records(index->file(kDeltaName), kRecordSize));
  TableScan table = FL_TRY(scan_table(index->file(kTableName)));
  Bytes packs = FL_TRY(open_records(index->file(kPacksName), kPackRecordSize));
  std::optional<PackTable> pack_table = read_pack_table(packs);
  bool holds_anything = !delta.empty() || table.size > 0;

  bool afresh = !pack_table || !table.good ||
                std::max(table.packs_needed, packs_named(delta)) > pack_table->size() ||
                (!holds_anything && has_seen_segments(index->file(kSegmentsName)));
  // No other thread has the index yet: the locks are taken so that the
  // compiler's lock check can see the members are filled in under them.
  Index& fresh = *index;
  WriterLock packs_lock(fresh.packs_mu_);
  WriterLock delta_lock(fresh.delta_mu_);
  WriterLock table_lock(fresh.table_mu_);
  if (afresh) {
    // Refilled from the index segments in storage; the list of segments
    // already read goes too, or they would never be read again.
    for (auto name : {kSegmentsName, kTableName, kDeltaName, kPacksName}) {
      FL_CHECK(remove_if_any(fresh.file(name)));
    }
  } else {
    fresh.packs_ = std::move(*pack_table);
    fresh.delta_.reserve(delta.size() / kRecordSize);
    for (size_t at = 0; at < delta.size(); at += kRecordSize) {
      fresh.delta_.insert_or_assign(record_id(&delta[at]), record_loc(&delta[at]));
    }
  }
  fresh.table_ = FL_TRY(map_table(fresh.file(kTableName)));
  fresh.directory_ = directory_for(fresh.table_.bytes(), std::move(table.directory));
  return index;
}

Index::~Index() {
  // Best effort: only a commit promises that records last.
  (void)delta_file_.close();
}

}  // namespace ferrolune::index
