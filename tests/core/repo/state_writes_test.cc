// The state folder's writers under a power cut: whatever a writer has
// acknowledged is there when the folder is read again, whether the bytes
// not yet synced come back dropped or as zeros.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/random.h"
#include "base/state_names.h"
#include "core/index/index.h"
#include "core/index/segment_object.h"
#include "core/repo/notes.h"
#include "core/repo/segments.h"
#include "core/repo/state_folder.h"
#include "platform/read_file.h"
#include "tests/support/power_cut_disk.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::repo {
namespace {
namespace fs = std::filesystem;
using testing::PowerCutDisk;

// One pack with one blob. Both ids are random, so a second call gives a pack that the index cannot
// mistake for the first.
index::SegmentPack a_pack() {
  index::SegmentPack pack{random::new_id(), pack::Tier::Hot, 65'536, {}};
  pack.entries.push_back({random::new_id(), pack::BlobKind::Data, 21, 100});
  return pack;
}

TEST(StateWrites, WhatAWriterAcknowledgedOutlivesAPowerCut) {
  const keys::Keys keys = keys::Keys::generate();
  const index::SegmentPack pack = a_pack();
  const std::string held = random::new_name();
  // Writing and checking are separate functions because the power cut falls between them. What the
  // check expects must be known outside both, which is why the keys, the pack and the held name
  // are made once above.
  struct Case {
    const char* name;
    std::function<void(const fs::path& state)> write;
    std::function<void(const fs::path& state)> check;
  };
  const std::vector<Case> cases = {
      {"a note in a new state folder",
       [&](const fs::path& s) {
         // The state folder and its parent do not exist yet, so the new folders have to outlast
         // the cut as well as the note inside them.
         ASSERT_TRUE(make_private_folder(s));
         ASSERT_TRUE(write_note(s, names::note::kHighSeq, keys, "7"));
       },
       [&](const fs::path& s) { EXPECT_EQ(read_note(s, names::note::kHighSeq, keys), "7"); }},
      {"a note written again",
       [&](const fs::path& s) {
         ASSERT_TRUE(make_private_folder(s));
         ASSERT_TRUE(write_note(s, names::note::kHighSeq, keys, "7"));
         // Reading 7 or nothing after the cut would both mean that an acknowledged write was lost.
         ASSERT_TRUE(write_note(s, names::note::kHighSeq, keys, "8"));
       },
       [&](const fs::path& s) { EXPECT_EQ(read_note(s, names::note::kHighSeq, keys), "8"); }},
      {"a held segment",
       [&](const fs::path& s) {
         ASSERT_TRUE(make_private_folder(s));
         ASSERT_TRUE(hold_segment(s, keys, held, std::span(&pack, 1)));
       },
       [&](const fs::path& s) {
         auto sealed = platform::read_file(s / names::kHeldSegments / held, platform::kNoCap);
         ASSERT_TRUE(sealed);
         auto packs = index::open_segment(keys, *sealed);
         ASSERT_TRUE(packs);
         EXPECT_EQ(packs->at(0).id, pack.id);
       }},
      {"the local index, committed",
       [&](const fs::path& s) {
         ASSERT_TRUE(make_private_folder(s));
         auto index = index::Index::open(s).value();
         ASSERT_TRUE(index->add_pack(pack, false));
         ASSERT_TRUE(index->commit());
         ASSERT_TRUE(index->add_pack(a_pack(), false));  // not committed: may go
       },
       [&](const fs::path& s) {
         auto index = index::Index::open(s);
         // The index must open even though an uncommitted pack was added after the commit, and its
         // remains may have come back as zeros.
         ASSERT_TRUE(index);
         auto loc = (*index)->get(pack.entries[0].id);
         ASSERT_TRUE(loc);
         EXPECT_EQ((*index)->pack(loc->pack)->id, pack.id);
       }},
  };
  for (const Case& c : cases) {
    // Each case runs once for either fate of the unsynced bytes, in a new temporary folder, so
    // nothing from an earlier run can satisfy the check.
    for (auto tail : {PowerCutDisk::Tail::Dropped, PowerCutDisk::Tail::Zeros}) {
      SCOPED_TRACE(c.name);
      testing::TempDir dir;
      const fs::path state = dir / "Application Support" / "Ferrolune";
      PowerCutDisk power(dir.path(), tail);
      {
        // The simulated disk is in use only within this block. The writer has returned and closed
        // its index before the cut, and the check then reads what was left on the real disk.
        platform::UseDisk use(power);
        c.write(state);
      }
      power.cut();
      c.check(state);
    }
  }
}

}  // namespace
}  // namespace ferrolune::repo
