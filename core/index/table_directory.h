// A directory of the sorted table `index.bin`, kept in memory so that a
// lookup searches a bucket of a few records instead of the whole table.
//
// Ids are keyed hashes, so their first bits are spread evenly. The directory
// splits the key space (an id's first 8 bytes, see `id_key`) into 2^bits
// buckets by those first bits, choosing bits so that a bucket holds 3 to 6
// records on average, and keeps for each bucket the number of its first
// record: 4 bytes per bucket, 2.4 to 4.8% of the table. It is built in one
// ordered pass over the records, which opening and merging make anyway.
//
// A directory only narrows a search; it never makes one unsafe. Built over
// unsorted bytes it gives wrong buckets, and `find_in_span` keeps every
// probe inside the table it is given, so a directory that does not match
// the table gives wrong answers, never a fault.
//
// Values; not locked. The index guards its directory with its table's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace ferrolune::index {

// Records [lo, hi) of a table, and bounds of their keys: every key in the
// span lies in [lo_key, hi_key].
struct Span {
  uint64_t lo = 0;
  uint64_t hi = 0;
  uint64_t lo_key = 0;
  uint64_t hi_key = ~uint64_t{0};
  bool operator==(const Span&) const = default;
};

class TableDirectory {
 public:
  class Builder;

  // No directory: every bucket is the whole table.
  TableDirectory() = default;
  // The directory of whole records of a sorted table, in one pass.
  static TableDirectory of(ByteView table);
  // How many prefix bits a table of `records` records is split by.
  static unsigned bits_for(uint64_t records);

  // False for the default directory, and for tables too large to number
  // their records in 32 bits.
  bool built() const { return !first_.empty(); }
  // The records the directory was built over.
  uint64_t records() const { return records_; }
  unsigned bits() const { return bits_; }
  // The records whose keys share `key`'s first bits. On a built directory
  // only; at most `records()`.
  Span bucket(uint64_t key) const;

 private:
  unsigned bits_ = 0;
  uint64_t records_ = 0;
  // first_[p]: the number of the first record whose prefix is p or more;
  // first_[2^bits] is the record count. Never decreasing.
  std::vector<uint32_t> first_;
};

// `known` when it was built over as many records as `table` holds, else the
// directory of `table` (one pass over it). Only a merge replaces
// `index.bin`, and it builds the new file's directory as it writes; the
// count is checked so that a file swapped behind the index's back costs a
// pass instead of wrong answers where the sizes differ.
TableDirectory directory_for(ByteView table, TableDirectory known);

// Builds a directory from records given in table order.
class TableDirectory::Builder {
 public:
  // `expected` sizes the directory; more or fewer records may come.
  explicit Builder(uint64_t expected);
  // Adds whole records; a torn tail of `records` is ignored.
  void add(ByteView records);
  void add_record(const uint8_t* record);
  TableDirectory finish() &&;

 private:
  TableDirectory dir_;
  uint64_t next_ = 0;  // the first bucket not yet given its first record
  bool usable_ = true;
};

}  // namespace ferrolune::index
