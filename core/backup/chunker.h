// Content-defined chunking: where the next chunk of a file ends, and the
// loop that reads a file into a buffer and hands out its chunks.
//
// Cut points come from a rolling gear hash, h = (h << 1) + gear[byte], over
// the bytes from the minimum size on: before the normal size a cut needs
// the 22 bits of kMaskBefore clear in h, after it only the 18 of kMaskAfter,
// which keeps most chunks near the normal size. No chunk exceeds kMax, and
// only a file's last chunk may be shorter than kMin + 1. A chunk is cut where
// the first cut point lies within kMax bytes, or at kMax, or at the end of
// the file, so a cut never depends on how the file was read, and chunk
// boundaries found in one file are found again after an insertion far enough
// before them.
//
// The gear table is the backup's own (derived from its keys), so boundaries
// do not reveal content to anyone without the keys.
//
// Thread-safety: pure functions over the caller's memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "base/bytes.h"
#include "base/error.h"
#include "core/crypto/keys.h"

namespace ferrolune::backup::chunker {

inline constexpr size_t kMin = 262'144;
inline constexpr size_t kNormal = 1'048'576;
inline constexpr size_t kMax = 4'194'304;
inline constexpr size_t kBuffer = 8'388'608;
inline constexpr uint64_t kMaskBefore = 0xAAAAAAAAAAA00000ull;
inline constexpr uint64_t kMaskAfter = 0xA94A52A529400000ull;

// The length of the chunk that starts at `p`, of the `n` bytes there (n > 0).
size_t cut(const uint8_t* p, size_t n, const keys::GearTable& gear);

// The first cut point among the `n` bytes at `p`, as the length of the chunk
// that ends there, or 0 when there is none: then the chunk runs on past them
// (or ends with them, at the end of a file or at kMax). Positions before
// `from` are known to hold none and are not looked at again.
size_t first_cut(const uint8_t* p, size_t n, const keys::GearTable& gear, size_t from = 0);

// Reads through `read` (Result<size_t> read(uint8_t*, size_t max): 0 at the
// end) into `buffer` (kBuffer bytes) and hands out the chunks one at a time.
// A chunk's bytes stay in place only until the next call.
template <class Read>
class Stream {
 public:
  Stream(std::span<uint8_t> buffer, const keys::GearTable& gear, Read& read)
      : buf_(buffer.data()), gear_(gear), read_(read) {}

  // The next chunk, or an empty view at the end of the file.
  Result<ByteView> next() {
    for (;;) {
      const size_t n = end_ - pos_;
      if (eof_ || n >= kMax) {
        if (n == 0) return ByteView();
        const size_t len = first_cut(buf_ + pos_, n, gear_, checked_);
        return take(len ? len : std::min(n, kMax));
      }
      if (end_ == kBuffer) {
        // A full buffer with less than the longest chunk left in it. A cut
        // point among these bytes is the one more bytes would give too (the
        // first one wins), so it is handed out as it lies; only when there
        // is none are the bytes moved to the front to make room. Either way
        // they are looked at once.
        if (const size_t len = first_cut(buf_ + pos_, n, gear_, checked_)) return take(len);
        checked_ = n;
        std::memmove(buf_, buf_ + pos_, n);
        end_ = n;
        pos_ = 0;
      }
      const size_t count = FL_TRY(read_(buf_ + end_, kBuffer - end_));
      end_ += count;
      eof_ = count == 0;
    }
  }

 private:
  ByteView take(size_t len) {
    const ByteView chunk(buf_ + pos_, len);
    pos_ += len;
    checked_ = 0;
    return chunk;
  }

  uint8_t* buf_;
  const keys::GearTable& gear_;
  Read& read_;
  size_t end_ = 0, pos_ = 0;
  size_t checked_ = 0;  // bytes from pos_ on known to hold no cut point
  bool eof_ = false;
};

// Calls `chunk(ByteView)` for each chunk of the stream in order; the first
// failure of either ends the loop with it.
template <class Read, class Chunk>
Result<void> split(std::span<uint8_t> buffer, const keys::GearTable& gear, Read&& read,
                   Chunk&& chunk) {
  Stream<std::remove_reference_t<Read>> stream(buffer, gear, read);
  for (;;) {
    const ByteView next = FL_TRY(stream.next());
    if (next.empty()) return {};
    FL_CHECK(chunk(next));
  }
}

}  // namespace ferrolune::backup::chunker
