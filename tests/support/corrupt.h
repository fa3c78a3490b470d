// Damaging good bytes for tests of readers that must refuse what was
// changed: one byte with some of its bits flipped, in a buffer, a copy or a
// file, or each byte of a buffer in turn. A position past the end throws
// std::out_of_range, so a test whose fixture shrank fails instead of
// writing outside the buffer. Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/bytes.h"

namespace ferrolune::testing {

// Flips the bits of `mask` in byte `at` of `bytes`.
void flip(Bytes& bytes, size_t at, uint8_t mask = 0x01);

// `bytes` with the bits of `mask` in byte `at` flipped.
Bytes flipped(Bytes bytes, size_t at, uint8_t mask = 0x01);

// Flips the bits of `mask` in byte `at` of a file, in place.
void flip_in_file(const std::filesystem::path& file, size_t at, uint8_t mask = 0x01);

// Calls check(damaged, at) once for each position of `good`, first to last,
// with that one byte's `mask` bits flipped.
void each_flipped(ByteView good, uint8_t mask,
                  const std::function<void(const Bytes& damaged, size_t at)>& check);

}  // namespace ferrolune::testing
