// Zstandard for pack records and index segments: level-1 compression that is
// kept only when it pays, one frame at a chosen level, and decompression of
// one stored frame.
//
// Contract: `maybe_compress` never fails; it gives nothing when compressing
// would not shorten the data or cannot be done. `decompress` takes frames
// with or without a declared content size; it never allocates ahead more
// than the input could possibly expand to, and never produces more than its
// cap: content is authenticated before it is decompressed, but a frame
// header damaged before sealing must still not ask for gigabytes.
//
// Thread-safety: each thread keeps one compression and one decompression
// context of its own, made on first use and reused by every later call on
// that thread, and compression output goes first to a scratch buffer of
// the thread's own, kept at the largest size it has needed; nothing is
// shared, so any number of threads may call these at once.
#pragma once

#include <cstdint>
#include <optional>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/error.h"

namespace ferrolune::pack {

// The level-1 frame of `data` when `try_it` is set and the frame is strictly
// shorter than `data`; nothing otherwise.
std::optional<Bytes> maybe_compress(ByteView data, bool try_it);
// The same frame in this thread's scratch room, valid until the thread
// compresses again: for a caller that copies it at once, it costs no
// buffer of its own (a fresh one for each blob is memory the system maps
// and clears a page at a time, which cost a first backup more than the
// compression did).
std::optional<ByteView> maybe_compress_to_scratch(ByteView data, bool try_it);

// The largest content a blob or an index segment holds: no object the
// system writes is larger, and nothing it compresses grew on the way in.
inline constexpr uint64_t kMaxContent = 134'217'728;

// One frame of `data` at `level`, whatever its length. Fails only when the
// library cannot (no memory).
Result<Bytes> compress_frame(ByteView data, int level);

// The content of the frame(s) in `payload`. A frame that declares a
// plausible size of at most 64 MiB is decoded in one call into a buffer of
// that size; any other is decoded by streaming. Fails with the decoder's
// own error text, or "the content is larger than {cap} bytes" as soon as the
// output would pass `cap`.
Result<Bytes> decompress(ByteView payload, uint64_t cap = kMaxContent);
// The same into `out`, whose room is reused; on failure `out` holds nothing
// worth reading.
Result<void> decompress_into(ByteView payload, Bytes& out, uint64_t cap = kMaxContent);
// The same into a buffer whose room is not cleared before it is written.
Result<void> decompress_into(ByteView payload, Buffer& out, uint64_t cap = kMaxContent);

}  // namespace ferrolune::pack
