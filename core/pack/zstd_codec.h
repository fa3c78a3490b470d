// Zstandard for pack records: level-1 compression that is kept only when it
// pays, and decompression of one stored frame.
//
// Contract: `maybe_compress` never fails; it gives nothing when compressing
// would not shorten the data or cannot be done. `decompress` takes frames
// with or without a declared content size; it never allocates ahead more
// than the input could possibly expand to.
//
// Thread-safety: each thread keeps one compression and one decompression
// context of its own, made on first use and reused by every later call on
// that thread, and compression output goes first to a scratch buffer of
// the thread's own, kept at the largest size it has needed; nothing is
// shared, so any number of threads may call these at once.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "base/error.h"

namespace ferrolune::pack {

// The level-1 frame of `data` when `try_it` is set and the frame is strictly
// shorter than `data`; nothing otherwise.
std::optional<Bytes> maybe_compress(ByteView data, bool try_it);

// The content of the frame(s) in `payload`. A frame that declares a
// plausible size of at most 64 MiB is decoded in one call into a buffer of
// that size; any other is decoded by streaming. Fails with the decoder's
// own error text.
Result<Bytes> decompress(ByteView payload);

}  // namespace ferrolune::pack
