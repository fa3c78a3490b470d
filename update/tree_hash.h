// The tree hash of an app bundle: one BLAKE3 digest (plain, 64 lower-case
// hex digits) over every entry, so a copy kept to go back to can be proved
// to be the bundle it was taken from, byte for byte and bit for bit.
//
// Entries are hashed depth first, each folder's names in ascending byte
// order: the path relative to the bundle, a 0 byte, the permission bits as
// 32-bit little-endian, then "d" and the folder's own entries, "l" and a
// link's target, or "f", the size as 64-bit little-endian and the content;
// then a 0 byte. Owners, times and extended attributes are left out.
//
// A bundle that could reach outside itself is refused rather than hashed:
// a link whose target is absolute or climbs above the bundle, a file with
// another hard link (a change made through the other name would change the
// bundle unseen), and anything that is neither a file, a folder nor a link.
//
// Thread-safe: no state.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace ferrolune::update {

Result<std::string> tree_hash(const std::filesystem::path& folder);

}  // namespace ferrolune::update
