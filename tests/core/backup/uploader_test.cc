// The uploader threads against a store that fails on request: retries and
// their waits, refusals, cold packs storage will not take, pauses, segments
// by count and by entries, and draining after a failure.
#include "base/error_kinds.h"
#include "tests/core/backup/run_fixture.h"

namespace ferrolune::backup {
namespace {

using namespace testing;

struct Uploader : RunFixture {
  // Puts `packs` through one uploader and waits for it to end.
  void upload(std::vector<pack::FinishedPack> packs) {
    puts_before = store->calls(Op::Put);
    start_uploaders(1);
    for (pack::FinishedPack& p : packs) send(std::move(p));
    stop_uploaders();
  }
  uint64_t puts() const { return store->calls(Op::Put) - puts_before; }
  uint64_t puts_before = 0;
  std::string error_text() {
    std::optional<Error> e = run->take_error();
    return e ? e->message() : "";
  }
};

TEST_F(Uploader, StoresPacksUnderTheirKeysAndRecordsThem) {
  start();
  pack::FinishedPack hot = fake_pack(pack::Tier::Hot, 3);
  const Id16 id = hot.id;
  upload({std::move(hot)});
  EXPECT_FALSE(run->failed());
  EXPECT_TRUE(plain->get(store::pack_key(pack::Tier::Hot, id)));
  EXPECT_EQ(run->uploaded(), (std::vector<std::pair<Id16, pack::Tier>>{{id, pack::Tier::Hot}}));
  EXPECT_EQ(Progress::read(progress.packs_uploaded), 1u);
  EXPECT_EQ(Progress::read(progress.bytes_uploaded), 100u);
  // Not yet a segment: the pass writes the rest at its end.
  EXPECT_EQ(stored_under("index/"), 0u);
  EXPECT_EQ(run->take_batch().size(), 1u);
}

TEST_F(Uploader, ARefusalFailsAfterOneTry) {
  start();
  store->answer(Op::Put, 403, "packs/");
  upload({fake_pack(pack::Tier::Hot)});
  EXPECT_EQ(puts(), 1u);
  EXPECT_TRUE(run->failed());
  std::optional<Error> e = run->take_error();
  ASSERT_TRUE(e);
  EXPECT_TRUE(store::find_refused(*e));
  EXPECT_EQ(retry_sleeper.sleeps(), 0u);
}

TEST_F(Uploader, FailuresThatMayPassAreTriedSixTimesWithGrowingWaits) {
  start();
  std::vector<std::chrono::nanoseconds> waits;
  const std::chrono::nanoseconds base = retry_clock.monotonic();
  retry_sleeper.on_sleep([&](uint64_t) { waits.push_back(retry_clock.monotonic() - base); });
  store->answer(Op::Put, 503, "packs/");
  upload({fake_pack(pack::Tier::Hot)});
  EXPECT_EQ(puts(), 6u);
  EXPECT_TRUE(run->failed());
  using std::chrono::milliseconds;
  // The clock after each wait: 0.5, 1, 2, 4 and 8 s one after another.
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{milliseconds(500), milliseconds(1500),
                                                           milliseconds(3500), milliseconds(7500),
                                                           milliseconds(15500)}));

  // The sixth try succeeding stores the pack.
  start();
  store->clear();
  for (uint64_t n = 1; n <= 5; ++n) store->fail_nth(Op::Put, n, Error::of(store::Unwell{"busy"}));
  upload({fake_pack(pack::Tier::Hot)});
  EXPECT_FALSE(run->failed()) << error_text();
}

TEST_F(Uploader, AColdPackStorageWillNotTakeAsColdIsStoredHot) {
  start();
  store->answer(Op::Put, 422, "packs/cold/");
  pack::FinishedPack cold = fake_pack(pack::Tier::Cold, 2);
  const Id16 id = cold.id;
  upload({std::move(cold)});
  ASSERT_FALSE(run->failed()) << error_text();
  EXPECT_TRUE(plain->get(store::pack_key(pack::Tier::Hot, id)));
  EXPECT_EQ(run->uploaded()[0].second, pack::Tier::Hot);
  EXPECT_EQ(retry_sleeper.sleeps(), 0u);
  ASSERT_TRUE(run->flush_segment(run->take_batch()));
  ASSERT_EQ(repo->index()->pack_count(), 1u);
  EXPECT_EQ(repo->index()->pack(0)->id, id);
  EXPECT_EQ(repo->index()->pack(0)->tier, pack::Tier::Hot);
}

// A put cut short by a pause is tried again once the run resumes, and does
// not count: five failures before it still leave the pack one more try.
TEST_F(Uploader, APausedPutUsesNoAttempt) {
  start();
  for (uint64_t n = 1; n <= 5; ++n) store->fail_nth(Op::Put, n, Error::of(store::Unwell{"busy"}));
  store->fail_nth(Op::Put, 6, Error::of(control::Stopped{}));
  // The sixth put is where the person pauses: the store's delay runs inside
  // it, on the store's own sleeper.
  store->delay(Op::Put, std::chrono::nanoseconds(1));
  store_sleeper.on_sleep([&](uint64_t n) {
    if (n == 6) control.pause();
  });
  std::thread resumer([&] {
    while (control.waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    control.resume();
  });
  upload({fake_pack(pack::Tier::Hot)});
  resumer.join();
  EXPECT_FALSE(run->failed()) << error_text();
  EXPECT_EQ(puts(), 7u);
  EXPECT_EQ(retry_sleeper.sleeps(), 5u);
}

TEST_F(Uploader, ASegmentIsWrittenAtSixtyFourPacksOrAtEntriesEnough) {
  struct Case {
    std::vector<size_t> entries;  // per pack
    size_t segments;
    size_t left;  // packs still waiting in the batch
  } cases[] = {
      {std::vector<size_t>(63, 1), 0, 63},
      {std::vector<size_t>(64, 1), 1, 0},
      {std::vector<size_t>(65, 1), 1, 1},
      {{65'535}, 0, 1},
      {{32'768, 32'767}, 0, 2},
      {{32'768, 32'768}, 1, 0},
      {{70'000, 1}, 1, 1},
  };
  for (const Case& c : cases) {
    const size_t before = stored_under("index/");
    start();
    std::vector<pack::FinishedPack> packs;
    for (size_t n : c.entries) packs.push_back(fake_pack(pack::Tier::Hot, n));
    upload(std::move(packs));
    EXPECT_FALSE(run->failed()) << error_text();
    EXPECT_EQ(stored_under("index/") - before, c.segments) << c.entries.size();
    EXPECT_EQ(run->take_batch().size(), c.left) << c.entries.size();
  }
}

TEST_F(Uploader, AMetaPackGoesIntoTheLocalCache) {
  start();
  pack::FinishedPack meta = fake_pack(pack::Tier::Meta);
  const Id16 id = meta.id;
  upload({std::move(meta)});
  ASSERT_FALSE(run->failed()) << error_text();
  EXPECT_TRUE(fs::exists(repo::cached_pack_path(repo->state_folder(), id)));
}

TEST_F(Uploader, AfterAFailureTheRestIsDrainedWithoutAPut) {
  start();
  store->answer(Op::Put, 403, "packs/");
  puts_before = store->calls(Op::Put);
  start_uploaders(1);
  send(fake_pack(pack::Tier::Hot));
  while (!run->failed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  store->clear();
  for (int i = 0; i < 4; ++i) send(fake_pack(pack::Tier::Hot));
  stop_uploaders();
  EXPECT_EQ(puts(), 1u);
  EXPECT_TRUE(run->uploaded().empty());
}

TEST_F(Uploader, SegmentsLetTheirBlobsGoFromFlight) {
  start();
  const Bytes b(100, 1);
  const Id16 id = tree::tree_id(repo->keys(), b);
  ASSERT_TRUE(run->add_chunk(run->hot, id, pack::BlobKind::Data, b, false));
  ASSERT_TRUE(run->finish_slot(run->hot));
  start_uploaders(1);
  stop_uploaders();
  ASSERT_FALSE(run->failed()) << error_text();
  ASSERT_TRUE(run->flush_segment(run->take_batch()));
  EXPECT_TRUE(repo->index()->get(id));
  EXPECT_EQ(stored_under("index/"), 1u);
}

TEST_F(Uploader, LowSpaceAtTwoGibibytes) {
  struct Case {
    uint64_t free;
    bool low;
  } cases[] = {{2'147'483'647, true}, {2'147'483'648, false}, {0, true}, {UINT64_MAX, false}};
  for (const Case& c : cases) {
    note_free_space(*repo, c.free);
    EXPECT_EQ(repo->low_space(), c.low) << c.free;
    EXPECT_EQ(repo->index()->low_space(), c.low) << c.free;
  }
}

}  // namespace
}  // namespace ferrolune::backup
