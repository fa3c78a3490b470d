// Helpers shared by the local index suites: ids spread like keyed hashes,
// segment packs, and raw access to the index files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "core/index/index.h"

namespace ferrolune::index::test {

inline uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A well-spread id for any pair of numbers, as a keyed hash would give.
inline Id16 spread_id(uint64_t a, uint64_t b = 0) {
  uint64_t hi = mix(a * 0x100000001b3ULL ^ mix(b));
  uint64_t lo = mix(hi ^ b);
  Id16 id;
  store_be64(id.data(), hi);
  store_be64(id.data() + 8, lo);
  return id;
}

// An id whose every byte is `b`.
inline Id16 filled_id(uint8_t b) {
  Id16 id;
  id.fill(b);
  return id;
}

inline SegmentPack segment_pack(const Id16& id, pack::Tier tier,
                                std::vector<std::pair<Id16, Loc>> blobs) {
  SegmentPack p{id, tier, 0, {}};
  for (const auto& [blob, loc] : blobs) {
    p.entries.push_back({blob, pack::BlobKind::Data, loc.offset, loc.len});
  }
  return p;
}

inline Bytes record_bytes(const Id16& id, const Loc& loc) {
  Bytes out(kRecordSize);
  encode_record(id, loc, out.data());
  return out;
}

inline Bytes pack_bytes(const Id16& id, uint8_t tier) {
  Bytes out(id.begin(), id.end());
  out.push_back(tier);
  return out;
}

// A sorted table of `ids`; record i (in id order) is at Loc{0, i, 1}.
inline Bytes table_of(std::vector<Id16> ids) {
  std::sort(ids.begin(), ids.end(),
            [](const Id16& x, const Id16& y) { return compare_ids(x.data(), y.data()) < 0; });
  Bytes table(ids.size() * kRecordSize);
  for (size_t i = 0; i < ids.size(); ++i) {
    encode_record(ids[i], {0, static_cast<uint32_t>(i), 1}, &table[i * kRecordSize]);
  }
  return table;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline void write_bytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << file;
}

inline Bytes read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::shared_ptr<Index> open_index(const std::filesystem::path& folder) {
  auto index = Index::open(folder);
  EXPECT_TRUE(index) << (index ? "" : index.error().full());
  return index ? *index : nullptr;
}

}  // namespace ferrolune::index::test
