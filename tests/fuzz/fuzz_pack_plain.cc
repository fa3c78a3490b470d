// The fuzzer's bytes as the plaintexts inside a pack sealed under a fixed
// key set, so that the readers behind the tags see them: one record's flag
// and payload, the table's entries and the trailer's table length. The same
// bytes, cut into blobs, also go through the builder, in a buffer kept from
// the run before as spare buffers are, and every blob must read back.
//
// Input: the record's flag; a byte whose bit 0 says the trailer's length
// comes from the input (else it is the table's true length) and bit 1 that
// the table's plaintext does (else it is the record's true entry); the
// payload's length, 16 bits little-endian, capped; the payload; then four
// bytes of trailer length, and the rest as the table.
//
// A record opens only as what its flag says (the payload itself, or the
// content of its frame), a pack with its true table and trailer reads back
// its one entry, and no reader crashes or trusts a length it was given.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/pack/pack.h"
#include "core/pack/pack_buffers.h"
#include "tests/core/pack/pack_test_util.h"
#include "tests/fuzz/fixed_keys.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace ferrolune;
using fuzz::check;

// Frames expand up to 32768 times; a short payload keeps the fuzzer's own
// bombs within memory (a real one needs the key).
constexpr size_t kMaxPayload = 2048;
// The smallest encoded entry: a 16-byte id, a kind and two 1-byte varints.
constexpr size_t kMinEntry = 19;

struct Input {
  uint8_t flag = 0;
  bool claim_from_input = false;
  bool table_from_input = false;
  ByteView payload;
  uint32_t claimed = 0;
  ByteView table;
};

Input split(ByteView in) {
  Input s;
  if (in.size() < 4) return s;
  s.flag = in[0];
  s.claim_from_input = in[1] & 1;
  s.table_from_input = in[1] & 2;
  size_t len = std::min<size_t>({size_t(in[2] | in[3] << 8), kMaxPayload, in.size() - 4});
  s.payload = in.subspan(4, len);
  ByteView rest = in.subspan(4 + len);
  for (size_t i = 0; i < 4 && i < rest.size(); ++i) s.claimed |= uint32_t{rest[i]} << (8 * i);
  s.table = rest.subspan(std::min<size_t>(4, rest.size()));
  return s;
}

// What the record should open to: none when its flag or frame is bad.
std::optional<Bytes> expected_content(const Input& s) {
  if (s.flag == 0) return Bytes(s.payload.begin(), s.payload.end());
  if (s.flag != 1) return std::nullopt;
  auto content = pack::decompress(s.payload);
  if (!content) return std::nullopt;
  return std::move(*content);
}

// The input cut into blobs (each a length byte, then up to that many
// bytes), offered for compression in turn.
void built(const keys::Keys& keys, ByteView in) {
  static pack::PackBuffers spares(1);
  pack::PackBuilder b(keys, pack::Tier::Hot, 0, spares.take());
  std::vector<Bytes> blobs;
  while (!in.empty()) {
    size_t len = std::min<size_t>(in[0], in.size() - 1);
    blobs.emplace_back(in.begin() + 1, in.begin() + 1 + static_cast<ptrdiff_t>(len));
    in = in.subspan(1 + len);
    const Bytes& blob = blobs.back();
    auto frame = pack::maybe_compress(blob, blobs.size() % 2 == 0);
    check(b.add_prepared(testing::blob_id_of(keys, blob), pack::BlobKind::Data, blob, frame)
              .has_value());
  }
  pack::FinishedPack p = std::move(b).finish();
  auto table = pack::read_table(keys, p.bytes);
  check(table && table->id == p.id && table->entries == p.entries);
  for (size_t i = 0; i < blobs.size(); ++i) {
    const pack::PackEntry& e = p.entries[i];
    ByteView record = ByteView(p.bytes).subspan(e.offset, e.len);
    auto blob = pack::open_blob(keys, p.id, e.id, e.offset, record);
    check(blob && *blob == blobs[i]);
  }
  spares.give_back(std::move(p.bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const keys::Keys& keys = fuzz::fixed_keys();
  built(keys, ByteView(data, size));
  Input s = split(ByteView(data, size));
  std::optional<Bytes> expected = expected_content(s);

  // The blob id is the expected content's, so a record that should open can.
  testing::HandPack hand(keys, 2);
  pack::PackEntry entry = hand.add(expected ? ByteView(*expected) : s.payload, s.flag, s.payload);
  Bytes bytes = hand.finish(s.table_from_input ? std::optional(s.table) : std::nullopt,
                            s.claim_from_input ? std::optional(s.claimed) : std::nullopt);
  ByteView pack(bytes);

  auto blob = pack::open_blob(keys, hand.id(), entry.id, entry.offset,
                              pack.subspan(entry.offset, entry.len));
  check(blob.has_value() == expected.has_value());
  if (blob) check(*blob == *expected);

  auto table = pack::read_table(keys, pack);
  if (!s.table_from_input && !s.claim_from_input) {
    check(table && table->entries == hand.entries());
  }
  if (!table) return 0;
  check(table->entries.size() * kMinEntry <= pack.size());
  for (const pack::PackEntry& e : table->entries) {
    if (e.offset > pack.size() || e.len > pack.size() - e.offset) continue;
    (void)pack::open_blob(keys, table->id, e.id, e.offset, pack.subspan(e.offset, e.len));
  }
  return 0;
}
