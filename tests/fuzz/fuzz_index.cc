// Arbitrary bytes as the local index's files and the seen-segments list:
// opening, lookups, a visit of every blob, an add with its commit and a merge
// must never crash, and an index that opened never names a pack it lacks.
//
// Input: one byte whose bits say which files exist (index.bin, index.delta,
// packs.bin, segments, index.bin.tmp, in that order), then for each existing
// file a 16-bit little-endian length and that many bytes (cut short where
// the input ends).
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/fixed.h"
#include "base/utf8.h"
#include "core/index/index.h"
#include "core/index/seen_segments.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_folder.h"

namespace {

using ferrolune::fuzz::check;
using namespace ferrolune;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kFiles = {index::kTableName, index::kDeltaName,
                                                    index::kPacksName, index::kSegmentsName,
                                                    index::kTableTempName};

const fs::path& folder() {
  static const fuzz::RunFolder f("fuzz-index");
  return f.path();
}

void write_files(ByteView in) {
  for (auto name : kFiles) fs::remove(folder() / name);
  if (in.empty()) return;
  uint8_t present = in[0];
  size_t at = 1;
  for (size_t f = 0; f < kFiles.size(); ++f) {
    if (!(present & (1u << f))) continue;
    size_t len = 0;
    if (at + 2 <= in.size()) len = load_le16(in.data() + at);
    at = std::min(at + 2, in.size());
    len = std::min(len, in.size() - at);
    std::ofstream(folder() / kFiles[f], std::ios::binary)
        .write(reinterpret_cast<const char*>(in.data() + at), static_cast<std::streamsize>(len));
    at += len;
  }
}

// Every location the index gives names a pack of its pack table.
void check_packs_known(const index::Index& idx) {
  idx.each([&](const Id16&, const index::Loc& loc) { check(idx.pack(loc.pack).has_value()); });
}

// Returns whether the index committed and merged an add of its own.
bool exercise(index::Index& idx, ByteView in) {
  check_packs_known(idx);
  for (size_t at = 0; at + 16 <= in.size(); at += 16) {
    Id16 id;
    std::copy_n(in.begin() + static_cast<ptrdiff_t>(at), 16, id.begin());
    if (auto loc = idx.get(id)) check(idx.pack(loc->pack).has_value());
  }
  (void)idx.blob_count();

  index::SegmentPack pack{Id16{1, 2, 3}, pack::Tier::Cold, 0, {}};
  pack.entries.push_back({Id16{9}, pack::BlobKind::Data, 21, 40});
  pack.entries.push_back({Id16{0xff, 1}, pack::BlobKind::Tree, 61, 17});
  if (!idx.add_pack(pack, true) || !idx.commit() || !idx.merge()) return false;
  check_packs_known(idx);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView in(data, size);
  write_files(in);
  (void)index::SeenSegments::load(folder() / index::kSegmentsName);
  (void)index::read_ids(utf8::lossy(as_text(in)));
  auto opened = index::Index::open(folder());
  if (!opened) return 0;
  if (!exercise(**opened, in)) return 0;
  // What the index wrote itself is consistent: it opens again as it was.
  size_t packs = (*opened)->pack_count();
  opened->reset();
  auto again = index::Index::open(folder());
  check(again && (*again)->pack_count() == packs);
  check_packs_known(**again);
  return 0;
}
