/*
 * Reads and writes the length-prefixed values; each length or variant index comes through the
 * header's varint reader and is checked before use.
 */
#include "core/compact/compact.h"

#include "base/utf8.h"

namespace ferrolune::compact {


DecodeError end_of_buffer() { return DecodeError{std::string(kEndOfBuffer)}; }
DecodeError bad_varint() { return DecodeError{std::string(kBadVarint)}; }
DecodeError bad_utf8() { return DecodeError{std::string(kBadUtf8)}; }
DecodeError bad_value() { return DecodeError{std::string(kBadValue)}; }

void Writer::bytes(ByteView b) {
  count(b.size());
  out_.insert(out_.end(), b.begin(), b.end());
}

void Writer::reserve(size_t more) {
  size_t need = out_.size() + more;
  // Reserving exactly `need` could reallocate on every small call; with capacity 100 and need 101
  // this asks for 200.
  if (need > out_.capacity()) out_.reserve(std::max(need, 2 * out_.capacity()));
}

Result<uint8_t> Reader::u8() {
  if (pos_ == end_) return fail(end_of_buffer());
  return *pos_++;
}

Result<int64_t> Reader::i64() { return unzigzag(FL_TRY(u64())); }

Result<uint32_t> Reader::variant(uint32_t variants) {
  uint32_t index = FL_TRY(u32());
  if (index >= variants) return fail(bad_value());
  return index;
}

Result<ByteView> Reader::bytes() {
  uint64_t len = FL_TRY(count());
  // Compared in full width before the cast and the pointer step, so a huge declared length cannot
  // move the cursor past the end.
  if (len > remaining()) return fail(end_of_buffer());
  ByteView b(pos_, static_cast<size_t>(len));
  pos_ += len;
  return b;
}

Result<std::string_view> Reader::text() {
  ByteView b = FL_TRY(bytes());
  if (!utf8::valid(as_text(b))) return fail(bad_utf8());
  return as_text(b);
}

}  // namespace ferrolune::compact
