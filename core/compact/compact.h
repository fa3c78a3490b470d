// The compact binary encoding of everything the repository keeps in binary
// form (trees, pack entry tables, index segments).
//
// The encoding is schema-less: no field names, no type tags, no overall
// length. Writer and reader share the schema; a record is its fields in
// declaration order, back to back. Unsigned integers, counts and lengths are
// LEB128 varints (the writer always writes the shortest form; the reader also
// takes longer ones), signed integers are zigzag-mapped first, 16-byte ids
// are raw, strings and lists carry their length or count first, and an
// enumeration is its 0-based variant index followed by that variant's fields.
//
// `Writer` appends to a caller's growing buffer and cannot fail. `Reader` is a
// cursor over one byte slice; every read moves it forward and fails with a
// `compact::DecodeError` when the bytes do not hold the value asked for. A
// failed read leaves the cursor at an unspecified position: callers stop and
// drop what they built. Bytes left after the outermost value are ignored.
//
// Both are single-threaded values over memory the caller owns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/error_kinds.h"

namespace ferrolune::compact {

// The texts of the reader's failures. Stored formats depend on the bytes, not
// on these texts, but callers' messages show them, so they stay fixed.
inline constexpr std::string_view kEndOfBuffer = "Hit the end of buffer, expected more data";
inline constexpr std::string_view kBadVarint = "Varint did not end within its longest form";
inline constexpr std::string_view kBadUtf8 = "Tried to parse invalid utf-8";
inline constexpr std::string_view kBadValue = "Could not read the value";

// A list reader never reserves more than this much memory before the input
// has backed the items it declares, so a damaged or hostile count cannot
// exhaust memory.
inline constexpr size_t kMaxPrealloc = size_t{1} << 20;

// The reader's failures, as values for `fail(...)`.
DecodeError end_of_buffer();
DecodeError bad_varint();
DecodeError bad_utf8();
DecodeError bad_value();

constexpr uint64_t zigzag(int64_t n) {
  return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
}
constexpr int64_t unzigzag(uint64_t z) {
  return static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
}

class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  void u8(uint8_t b) { out_.push_back(b); }
  void u32(uint32_t v) { varint(v); }
  void u64(uint64_t v) { varint(v); }
  void i64(int64_t v) { varint(zigzag(v)); }
  // A list's item count or a string's length.
  void count(size_t n) { varint(n); }
  void variant(uint32_t index) { varint(index); }
  void id(const Id16& id) { out_.insert(out_.end(), id.begin(), id.end()); }
  // A byte string: length, then the bytes as they are.
  void bytes(ByteView b);
  // A text string: length, then its UTF-8 bytes.
  void text(std::string_view s) { bytes(as_bytes(s)); }

  // Makes room for `more` bytes without giving up geometric growth, for
  // writers that know roughly how much they are about to append.
  void reserve(size_t more);

 private:
  void varint(uint64_t v) {
    uint8_t buf[10];
    size_t n = 0;
    while (v >= 0x80) {
      buf[n++] = static_cast<uint8_t>(v) | 0x80;
      v >>= 7;
    }
    buf[n++] = static_cast<uint8_t>(v);
    out_.insert(out_.end(), buf, buf + n);
  }

  Bytes& out_;
};

class Reader {
 public:
  explicit Reader(ByteView in) : pos_(in.data()), end_(in.data() + in.size()) {}

  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }

  Result<uint8_t> u8();
  // At most 5 bytes; the fifth may only carry bits 28-31.
  Result<uint32_t> u32() {
    if (pos_ != end_ && *pos_ < 0x80) return *pos_++;
    return varint_slow<uint32_t, 5, 0x0F>();
  }
  // At most 10 bytes; the tenth may only carry bit 63.
  Result<uint64_t> u64() {
    if (pos_ != end_ && *pos_ < 0x80) return *pos_++;
    return varint_slow<uint64_t, 10, 0x01>();
  }
  Result<int64_t> i64();
  Result<uint64_t> count() { return u64(); }
  // The index of an enumeration with `variants` variants.
  Result<uint32_t> variant(uint32_t variants);
  Result<Id16> id() {
    Id16 id{};
    if (remaining() < id.size()) return fail(end_of_buffer());
    std::memcpy(id.data(), pos_, id.size());
    pos_ += id.size();
    return id;
  }
  // A byte string; the view points into the input.
  Result<ByteView> bytes();
  // A text string, checked to be valid UTF-8; the view points into the input.
  Result<std::string_view> text();

  // Reserves room in `items` for a list of `count` items about to be read:
  // nothing when the input left could not hold that many items (each takes
  // at least one byte), and never more than kMaxPrealloc bytes.
  template <class T>
  void reserve(std::vector<T>& items, uint64_t count) const {
    if (count > remaining()) return;
    items.reserve(std::min<uint64_t>(count, kMaxPrealloc / sizeof(T)));
  }

 private:
  template <class U, int kMaxBytes, uint8_t kLastMax>
  Result<U> varint_slow();

  const uint8_t* pos_;
  const uint8_t* end_;
};

template <class U, int kMaxBytes, uint8_t kLastMax>
Result<U> Reader::varint_slow() {
  U value = 0;
  for (int i = 0; i < kMaxBytes; ++i) {
    if (pos_ == end_) return fail(end_of_buffer());
    uint8_t b = *pos_++;
    if (i == kMaxBytes - 1 && b > kLastMax) return fail(bad_varint());
    value |= static_cast<U>(b & 0x7f) << (7 * i);
    if (b < 0x80) return value;
  }
  return fail(bad_varint());  // not reached: the last byte is checked above
}

// Appends a list: its count, then each item written by `write_item(writer,
// item)`.
template <class T, class WriteItem>
void write_list(Writer& w, std::span<const T> items, WriteItem&& write_item) {
  w.count(items.size());
  for (const T& item : items) write_item(w, item);
}

// Reads `count` items (the count already read) with `read_item(reader)`,
// which returns Result<T>. Preallocation follows Reader::reserve.
template <class T, class ReadItem>
Result<std::vector<T>> read_items(Reader& r, uint64_t count, ReadItem&& read_item) {
  std::vector<T> items;
  r.reserve(items, count);
  for (uint64_t i = 0; i < count; ++i) items.push_back(FL_TRY(read_item(r)));
  return items;
}

}  // namespace ferrolune::compact
