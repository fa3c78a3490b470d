#include "core/pack/zstd_codec.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <new>

namespace ferrolune::pack {
namespace {

// Frames declaring more than this are decoded by streaming, so one damaged
// or unusual header cannot make a single huge allocation.
constexpr uint64_t kOneCallMax = uint64_t{64} << 20;
// No block yields more than 128 KiB and none that yields anything takes
// fewer than 4 bytes (a 3-byte header and one more), so no input expands by
// more than this factor. A declared size beyond it is a lie.
constexpr uint64_t kMaxExpansion = (uint64_t{128} << 10) / 4;
// The first output buffer of a streaming decode, grown by doubling.
constexpr size_t kStreamStart = size_t{128} << 10;

struct FreeCCtx {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct FreeDCtx {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// This thread's contexts, made on first use. Null when the library could
// not make one (out of memory); a later call tries again.
ZSTD_CCtx* compressor() {
  thread_local std::unique_ptr<ZSTD_CCtx, FreeCCtx> ctx;
  if (!ctx) ctx.reset(ZSTD_createCCtx());
  return ctx.get();
}
ZSTD_DCtx* decompressor() {
  thread_local std::unique_ptr<ZSTD_DCtx, FreeDCtx> ctx;
  if (!ctx) ctx.reset(ZSTD_createDCtx());
  return ctx.get();
}

// This thread's compression output: kept between calls and grown without
// being filled first, since the library writes it before anything reads
// it. Null when there is no memory for it.
uint8_t* scratch(size_t size) {
  thread_local std::unique_ptr<uint8_t[]> buf;
  thread_local size_t capacity = 0;
  if (size > capacity) {
    buf.reset();
    capacity = 0;
    buf.reset(new (std::nothrow) uint8_t[size]);
    if (!buf) return nullptr;
    capacity = size;
  }
  return buf.get();
}

Error zstd_error(size_t code) { return Error::text(ZSTD_getErrorName(code)); }

// The whole content into `out` in one call, when the frame declares a size
// worth trusting and the library agrees; false otherwise.
template <class Out>
bool decompress_once(ZSTD_DCtx* d, ByteView payload, uint64_t cap, Out& out) {
  unsigned long long declared = ZSTD_getFrameContentSize(payload.data(), payload.size());
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) return false;
  if (declared > kOneCallMax || declared > payload.size() * kMaxExpansion) return false;
  if (declared > cap) return false;
  resize_for_overwrite(out, static_cast<size_t>(declared));
  size_t n = ZSTD_decompressDCtx(d, out.data(), out.size(), payload.data(), payload.size());
  return !ZSTD_isError(n) && n == out.size();
}

Error too_large(uint64_t cap) { return Error::format("the content is larger than {} bytes", cap); }

// Decodes frame after frame until the input is used up, growing the output
// as it fills, so memory follows what the input really holds, up to one
// byte past the cap (which tells content at the cap from content past it).
template <class Out>
Result<void> decompress_stream(ZSTD_DCtx* d, ByteView payload, uint64_t cap, Out& out) {
  ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
  const uint64_t limit = cap + 1;
  resize_for_overwrite(out, std::min<uint64_t>(
      limit, std::min(kStreamStart, std::max<size_t>(64, payload.size() * 4))));
  ZSTD_inBuffer in{payload.data(), payload.size(), 0};
  size_t produced = 0;
  size_t hint = 0;
  for (;;) {
    if (produced == out.size()) {
      if (produced >= limit) return fail(too_large(cap));
      resize_for_overwrite(out, std::min<uint64_t>(limit, uint64_t{out.size()} * 2));
    }
    ZSTD_outBuffer o{out.data(), out.size(), produced};
    hint = ZSTD_decompressStream(d, &o, &in);
    produced = o.pos;
    if (ZSTD_isError(hint)) return fail(zstd_error(hint));
    // Input used up, and either the frame is complete or there is room to
    // spare so the decoder holds nothing back. Calling again after a
    // complete frame would ask for the header of another one.
    if (in.pos == in.size && (hint == 0 || produced < out.size())) break;
  }
  if (produced > cap) return fail(too_large(cap));
  if (hint != 0) return fail("the frame ends early");
  resize_for_overwrite(out, produced);
  return {};
}

}  // namespace

std::optional<ByteView> maybe_compress_to_scratch(ByteView data, bool try_it) {
  if (!try_it || data.empty()) return {};
  ZSTD_CCtx* c = compressor();
  if (!c || ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 1))) return {};
  // Room for the library's worst case: given less, it refuses some inputs
  // whose frame would have been shorter than they are (small ones most of
  // all), since it needs the room while it works, not only for the result.
  uint8_t* out = scratch(ZSTD_compressBound(data.size()));
  if (!out) return {};
  size_t n = ZSTD_compress2(c, out, ZSTD_compressBound(data.size()), data.data(), data.size());
  if (ZSTD_isError(n) || n >= data.size()) return {};
  return ByteView(out, n);
}

std::optional<Bytes> maybe_compress(ByteView data, bool try_it) {
  std::optional<ByteView> frame = maybe_compress_to_scratch(data, try_it);
  if (!frame) return {};
  return Bytes(frame->begin(), frame->end());
}

Result<Bytes> compress_frame(ByteView data, int level) {
  ZSTD_CCtx* c = compressor();
  if (!c) return fail("no memory for a Zstandard encoder");
  size_t set = ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  if (ZSTD_isError(set)) return fail(zstd_error(set));
  Bytes out(ZSTD_compressBound(data.size()));
  size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  if (ZSTD_isError(n)) return fail(zstd_error(n));
  out.resize(n);
  return out;
}

namespace {

template <class Out>
Result<void> decompress_to(ByteView payload, Out& out, uint64_t cap) {
  ZSTD_DCtx* d = decompressor();
  if (!d) return fail("no memory for a Zstandard decoder");
  if (decompress_once(d, payload, cap, out)) return {};
  return decompress_stream(d, payload, cap, out);
}

}  // namespace

Result<void> decompress_into(ByteView payload, Bytes& out, uint64_t cap) {
  return decompress_to(payload, out, cap);
}
Result<void> decompress_into(ByteView payload, Buffer& out, uint64_t cap) {
  return decompress_to(payload, out, cap);
}

Result<Bytes> decompress(ByteView payload, uint64_t cap) {
  Bytes out;
  FL_CHECK(decompress_into(payload, out, cap));
  return out;
}

}  // namespace ferrolune::pack
