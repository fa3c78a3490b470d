// Arbitrary bytes through the compact readers: as an index segment's content,
// and as a run of primitive values chosen by the input itself. Whatever
// decodes must re-encode to bytes that decode to the same value; nothing may
// crash, hang or allocate without bound.
#include <cstdint>
#include <vector>

#include "core/compact/compact.h"
#include "core/index/segment_pack.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ferrolune::fuzz::check;
using namespace ferrolune;

Result<std::vector<index::SegmentPack>> decode_all(ByteView in) {
  compact::Reader r(in);
  uint64_t n = FL_TRY(r.count());
  return index::decode_segment(r, n);
}

void segment_round_trip(ByteView in) {
  auto packs = decode_all(in);
  if (!packs) return;
  Bytes again;
  index::encode_segment(*packs, again);
  auto back = decode_all(again);
  check(back && *back == *packs);
}

// One primitive read by the reader `r` and re-read from its own encoding.
template <class T, class Read, class Write>
bool round_trip(compact::Reader& r, Read read, Write write) {
  Result<T> v = read(r);
  if (!v) return false;
  Bytes out;
  compact::Writer w(out);
  write(w, *v);
  compact::Reader again(out);
  Result<T> back = read(again);
  check(back && *back == *v && again.remaining() == 0);
  return true;
}

void primitives_round_trip(ByteView in) {
  using compact::Reader;
  using compact::Writer;
  Reader r(in);
  for (bool more = true; more && r.remaining() > 0;) {
    uint8_t op = *r.u8();
    switch (op % 7) {
      case 0:
        more = round_trip<uint32_t>(r, [](Reader& r) { return r.u32(); },
                                    [](Writer& w, uint32_t v) { w.u32(v); });
        break;
      case 1:
        more = round_trip<uint64_t>(r, [](Reader& r) { return r.u64(); },
                                    [](Writer& w, uint64_t v) { w.u64(v); });
        break;
      case 2:
        more = round_trip<int64_t>(r, [](Reader& r) { return r.i64(); },
                                   [](Writer& w, int64_t v) { w.i64(v); });
        break;
      case 3:
        more = round_trip<Id16>(r, [](Reader& r) { return r.id(); },
                                [](Writer& w, const Id16& v) { w.id(v); });
        break;
      case 4:
        more = round_trip<Bytes>(
            r,
            [](Reader& r) -> Result<Bytes> {
              ByteView b = FL_TRY(r.bytes());
              return Bytes(b.begin(), b.end());
            },
            [](Writer& w, const Bytes& v) { w.bytes(v); });
        break;
      case 5:
        more = round_trip<std::string_view>(r, [](Reader& r) { return r.text(); },
                                            [](Writer& w, std::string_view v) { w.text(v); });
        break;
      case 6:
        more = round_trip<uint32_t>(r, [op](Reader& r) { return r.variant(op / 7 + 1u); },
                                    [](Writer& w, uint32_t v) { w.variant(v); });
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView in(data, size);
  segment_round_trip(in);
  primitives_round_trip(in);
  return 0;
}
