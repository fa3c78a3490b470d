/*
 * Damages bytes by XOR with a mask, so flipping the same bits twice restores them.
 */
#include "tests/support/corrupt.h"

#include <fstream>
#include <stdexcept>

namespace ferrolune::testing {

void flip(Bytes& bytes, size_t at, uint8_t mask) { bytes.at(at) ^= mask; }

Bytes flipped(Bytes bytes, size_t at, uint8_t mask) {
  flip(bytes, at, mask);
  return bytes;
}

void flip_in_file(const std::filesystem::path& file, size_t at, uint8_t mask) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + file.string());
  char c = 0;
  if (!f.seekg(static_cast<std::streamoff>(at)).get(c)) {
    throw std::out_of_range("no byte " + std::to_string(at) + " in " + file.string());
  }
  c = static_cast<char>(static_cast<uint8_t>(c) ^ mask);
  // Reading moved the position on by one, so it is set back first; the flush makes a failed write
  // show here.
  if (!f.seekp(static_cast<std::streamoff>(at)).put(c).flush()) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

void each_flipped(ByteView good, uint8_t mask,
                  const std::function<void(const Bytes& damaged, size_t at)>& check) {
  Bytes damaged(good.begin(), good.end());
  for (size_t at = 0; at < damaged.size(); ++at) {
    flip(damaged, at, mask);
    check(damaged, at);
    // Puts the byte back, as in 0x40 to 0x41 and back for mask 0x01, so one buffer serves every
    // position.
    flip(damaged, at, mask);
  }
}

}  // namespace ferrolune::testing
