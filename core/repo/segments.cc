#include "core/repo/segments.h"

#include <unistd.h>

#include "base/random.h"
#include "base/state_names.h"
#include "core/repo/state_folder.h"
#include "platform/durable.h"
#include "platform/folders.h"
#include "platform/read_file.h"

namespace ferrolune::repo {
namespace fs = std::filesystem;

namespace {

// Segments travel apart from any job: a fresh control is running and
// unpaced.
Result<void> put_sealed(store::Store& store, const std::string& name, ByteView sealed) {
  control::Control own;
  return store.put(index::segment_key(name), sealed, pack::Tier::Meta, own);
}

}  // namespace

Result<void> put_segment(store::Store& store, const keys::Keys& keys, const std::string& name,
                         std::span<const index::SegmentPack> packs) {
  Bytes sealed = FL_TRY(index::seal_segment(keys, packs));
  return put_sealed(store, name, sealed);
}

Result<void> hold_segment(const fs::path& state_folder, const keys::Keys& keys,
                          const std::string& name, std::span<const index::SegmentPack> packs) {
  fs::path folder = state_folder / names::kHeldSegments;
  FL_CHECK(make_private_folder(folder));
  Bytes sealed = FL_TRY(index::seal_segment(keys, packs));
  return write_atomic(folder, name, sealed);
}

Result<void> hold_or_put_segment(const fs::path& state_folder, store::Store& store,
                                 const keys::Keys& keys, const std::string& name,
                                 std::span<const index::SegmentPack> packs) {
  if (hold_segment(state_folder, keys, name, packs)) return {};
  return put_segment(store, keys, name, packs);
}

Result<void> send_held_segments(const fs::path& state_folder, store::Store& store,
                                const keys::Keys& keys) {
  fs::path folder = state_folder / names::kHeldSegments;
  for (const std::string& name : platform::names_or_none(folder)) {
    if (!is_object_name(name)) continue;
    fs::path file = folder / name;
    auto sealed = platform::read_file(file, store::kMaxObject);
    if (!sealed || sealed->size() > store::kMaxObject) continue;
    auto content = keys.open(index::kSegmentKind, *sealed);
    if (!content) {
      (void)platform::disk().unlink(file.c_str());  // another backup's, or damaged: never sendable
      continue;
    }
    FL_CHECK(put_sealed(store, name, keys.seal(index::kSegmentKind, *content)));
    (void)platform::disk().unlink(file.c_str());  // a second send of it would only repeat the put
  }
  return {};
}

Result<void> write_segment(store::Store& store, const keys::Keys& keys, index::Index& index,
                           Locked<index::SeenSegments>& seen, std::span<const index::SegmentPack> packs,
                           const std::optional<fs::path>& hold_in) {
  if (packs.empty()) return {};
  std::string name = random::new_name();
  if (Result<void> put = put_segment(store, keys, name, packs); !put) {
    // Without a record the packs would be stored again by the next pass, on
    // storage that may just have run out of room. The held copy is sent
    // before that pass and folded in by its catch-up.
    if (hold_in) (void)hold_segment(*hold_in, keys, name, packs);
    return put;
  }
  for (const index::SegmentPack& p : packs) FL_CHECK(index.add_pack(p, true));
  FL_CHECK(index.commit());
  return seen.update([&](index::SeenSegments& list) { return list.add(name); });
}

}  // namespace ferrolune::repo
