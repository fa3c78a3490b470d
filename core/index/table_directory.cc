#include "core/index/table_directory.h"

#include <bit>
#include <limits>

#include "core/index/index_files.h"

namespace ferrolune::index {
namespace {

// Records are numbered in 32 bits; a larger table goes without a directory.
constexpr uint64_t kMostRecords = std::numeric_limits<uint32_t>::max();

uint64_t prefix_of(uint64_t key, unsigned bits) { return bits == 0 ? 0 : key >> (64 - bits); }

}  // namespace

unsigned TableDirectory::bits_for(uint64_t records) {
  // The largest power of two of buckets that still gives every bucket three
  // records or more on average.
  uint64_t buckets = records / 3;
  return buckets == 0 ? 0 : static_cast<unsigned>(std::bit_width(buckets)) - 1;
}

TableDirectory TableDirectory::of(ByteView table) {
  Builder builder(table.size() / kRecordSize);
  builder.add(table);
  return std::move(builder).finish();
}

TableDirectory directory_for(ByteView table, TableDirectory known) {
  if (known.built() && known.records() == table.size() / kRecordSize) return known;
  return TableDirectory::of(table);
}

Span TableDirectory::bucket(uint64_t key) const {
  uint64_t p = prefix_of(key, bits_);
  uint64_t lo_key = bits_ == 0 ? 0 : p << (64 - bits_);
  return Span{first_[p], first_[p + 1], lo_key, lo_key | (~uint64_t{0} >> bits_)};
}

TableDirectory::Builder::Builder(uint64_t expected) {
  usable_ = expected <= kMostRecords;
  if (!usable_) return;
  dir_.bits_ = bits_for(expected);
  dir_.first_.resize((size_t{1} << dir_.bits_) + 1);
}

void TableDirectory::Builder::add(ByteView records) {
  for (size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize) {
    add_record(records.data() + at);
  }
}

void TableDirectory::Builder::add_record(const uint8_t* record) {
  if (!usable_) return;
  if (dir_.records_ == kMostRecords) {
    usable_ = false;
    return;
  }
  // Out of order records (a corrupt table) move no bucket backwards, so the
  // buckets stay ordered ranges within the table.
  uint64_t p = prefix_of(id_key(record), dir_.bits_);
  while (next_ <= p) dir_.first_[next_++] = static_cast<uint32_t>(dir_.records_);
  ++dir_.records_;
}

TableDirectory TableDirectory::Builder::finish() && {
  if (!usable_) return TableDirectory();
  while (next_ < dir_.first_.size()) dir_.first_[next_++] = static_cast<uint32_t>(dir_.records_);
  return std::move(dir_);
}

}  // namespace ferrolune::index
