/*
 * Holds stores of different kinds to one behaviour: whole replacement, refusals, ranges, listings,
 * size limits, cut-short puts and parallel use. register_store_contract registers each row of
 * kCases with gtest under the store's name; when a test runs, ContractTest has the maker build a
 * harness and passes it to the case, which works through the harness's stores. Where kinds may
 * differ, the case asks the harness and then skips or changes what it expects.
 */
#include "tests/support/store_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/error_kinds.h"
#include "platform/sleeper.h"

namespace ferrolune::testing {
namespace {

using store::kMaxObject;

// Test bytes that show up misplaced data. i * 31 alone repeats every 256 bytes, so the shifted
// term adds one for every 2,048: with seed 1, bytes 0 and 256 are both 1, but byte 2,048 is 2.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 11));
  return b;
}

std::vector<std::string> keys_of(const std::vector<store::ObjectInfo>& listed) {
  std::vector<std::string> keys;
  for (const auto& o : listed) keys.push_back(o.key);
  return keys;
}

// Listed keys, sorted unless the store promises an order of its own.
std::vector<std::string> listed(StoreHarness& h, std::string_view prefix) {
  auto got = h.store()->list(prefix);
  EXPECT_TRUE(got) << (got ? "" : got.error().full());
  if (!got) return {};
  auto keys = keys_of(*got);
  // A store that promises order is checked for it on every call; for the others, sorting lets the
  // cases compare against one fixed order.
  if (h.lists_sorted()) {
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "listing of " << prefix;
  } else {
    std::sort(keys.begin(), keys.end());
  }
  return keys;
}

// The ASSERT returns from this helper alone, so a failed put marks the test failed but the case
// goes on.
void put_ok(store::Store& s, const std::string& key, const Bytes& data,
            pack::Tier tier = pack::Tier::Meta) {
  control::Control control;
  auto r = s.put(key, data, tier, control);
  ASSERT_TRUE(r) << key << ": " << r.error().full();
}

uint16_t refused_status(const Error& e) {
  const store::Refused* r = store::find_refused(e);
  return r ? r->status : 0;
}

void replaces_whole_objects(StoreHarness& h) {
  auto s = h.store();
  put_ok(*s, "config", pattern(300'000, 1));
  // The second object is shorter, so a store that wrote over the first without cutting it would
  // show 299,000 old bytes at the end.
  put_ok(*s, "config", pattern(1'000, 2));
  EXPECT_EQ(s->get("config").value(), pattern(1'000, 2));
  auto info = s->list("config").value();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].size, 1'000u);

  put_ok(*s, "index/empty", {});
  EXPECT_EQ(s->get("index/empty").value(), Bytes{});
  put_ok(*s, "a/b/c/d", pattern(10, 3));
  EXPECT_EQ(s->get("a/b/c/d").value(), pattern(10, 3));

  ASSERT_TRUE(s->remove("config"));
  EXPECT_EQ(refused_status(s->get("config").error()), 404);
  EXPECT_TRUE(s->remove("config")) << "removing what is gone succeeds";
  EXPECT_TRUE(s->remove("never/written"));
}

void missing_object_is_refused_404(StoreHarness& h) {
  auto s = h.store();
  put_ok(*s, "snapshots/present", pattern(10, 1));
  for (auto r : {s->get("snapshots/absent"), s->get_range("snapshots/absent", 0, 4),
                 s->get("nowhere/at/all")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(refused_status(r.error()), 404) << r.error().full();
    EXPECT_FALSE(store::is_shut_out(r.error()));
  }
}

void missing_location_is_not_a_missing_object(StoreHarness& h) {
  auto u = h.unreachable();
  if (!u) GTEST_SKIP() << "this kind of store has no location to lose";
  control::Control control;
  auto put = u->store->put("snapshots/abc", pattern(10, 1), pack::Tier::Meta, control);
  auto get = u->store->get("config");
  auto list = u->store->list("");
  ASSERT_FALSE(put);
  ASSERT_FALSE(get);
  ASSERT_FALSE(list);
  EXPECT_EQ(put.error().message(), u->put_message);
  EXPECT_EQ(get.error().message(), u->get_message);
  EXPECT_EQ(list.error().message(), u->list_message);
  // A refusal here could pass for a 404, and a lost location for a store that merely lacks the
  // object.
  for (const Error* e : {&put.error(), &get.error(), &list.error()}) {
    EXPECT_EQ(store::find_refused(*e), nullptr) << e->full();
    // Told apart by kind, so that the person is told what's out of reach.
    EXPECT_TRUE(e->has<store::FolderAway>() || e->has<store::OutOfReach>()) << e->full();
  }
}

void ranges(StoreHarness& h) {
  auto s = h.store();
  Bytes data = pattern(100, 7);
  put_ok(*s, "packs/hot/ab/range", data);
  EXPECT_EQ(s->get_range("packs/hot/ab/range", 90, 10).value(), Bytes(data.begin() + 90, data.end()));
  EXPECT_EQ(s->get_range("packs/hot/ab/range", 0, 100).value(), data);
  EXPECT_EQ(s->get_range("packs/hot/ab/range", 10, 1).value(), Bytes{data[10]});

  // Bytes 91 to 100 are asked for and the last is 99, so the range runs over by one.
  auto past = s->get_range("packs/hot/ab/range", 91, 10);
  if (h.refuses_short_ranges()) {
    ASSERT_FALSE(past);
    EXPECT_EQ(refused_status(past.error()), 416) << past.error().full();
    EXPECT_EQ(s->get_range("packs/hot/ab/range", 500, 0).value(), Bytes{});
  } else if (past) {
    // A store that doesn't promise a refusal may still fail; a range that succeeds must hold the 9
    // bytes left.
    EXPECT_EQ(*past, Bytes(data.begin() + 91, data.end()));
  }
  EXPECT_FALSE(s->get_range("packs/hot/ab/range", 0, kMaxObject + 1));
}

void listing_shows_no_temporaries(StoreHarness& h) {
  auto s = h.store();
  // The dotted names are ordinary objects, so a store can't hide its temporaries by dropping every
  // name with a suffix.
  for (const char* key : {"config", "snapshots/a", "snapshots/a.taken-back", "index/x.y"}) {
    put_ok(*s, key, pattern(64, 1));
  }
  bool planted = h.plant_interrupted("snapshots/b") && h.plant_interrupted("index/y");
  auto keys = listed(h, "");
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "index/x.y", "snapshots/a",
                                            "snapshots/a.taken-back"}))
      << (planted ? "with interrupted puts left behind" : "");
}

void prefix_listing(StoreHarness& h) {
  auto s = h.store();
  Id16 hot{0xab}, cold{0xcd}, meta{0x01};
  std::string hot_key = store::pack_key(pack::Tier::Hot, hot);
  std::string cold_key = store::pack_key(pack::Tier::Cold, cold);
  std::string meta_key = store::pack_key(pack::Tier::Meta, meta);
  for (const std::string& key : {std::string("config"), std::string("configuration"),
                                 std::string("snapshots/a"), std::string("snapshots/a.taken-back"),
                                 std::string("snapshotsX"), hot_key, cold_key, meta_key}) {
    // Each object is as long as its key, so the size check at the end expects 22 bytes for
    // snapshots/a.taken-back.
    put_ok(*s, key, pattern(key.size(), 2));
  }
  struct Case {
    std::string prefix;
    std::vector<std::string> keys;
  };
  // Prefixes match as plain text, not as folders: snapshots also finds snapshotsX, which
  // snapshots/ does not, and packs/ho stops in the middle of a name. Expected keys stand in byte
  // order, since listed returns them sorted.
  for (const Case& c : {
           Case{"config", {"config", "configuration"}},
           Case{"snapshots/", {"snapshots/a", "snapshots/a.taken-back"}},
           Case{"snapshots", {"snapshots/a", "snapshots/a.taken-back", "snapshotsX"}},
           Case{"packs/ho", {hot_key}},
           Case{"packs/", {cold_key, hot_key, meta_key}},
           Case{hot_key, {hot_key}},
           Case{"index/", {}},
       }) {
    EXPECT_EQ(listed(h, c.prefix), c.keys) << "prefix " << c.prefix;
  }
  auto info = s->list("snapshots/a.taken-back").value();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].size, std::string("snapshots/a.taken-back").size());
}

void discarded_pack_data(StoreHarness& h) {
  auto d = h.discarding();
  if (!d) GTEST_SKIP() << "this kind of store keeps every byte";
  std::string hot = store::pack_key(pack::Tier::Hot, Id16{1});
  std::string cold = store::pack_key(pack::Tier::Cold, Id16{2});
  std::string meta = store::pack_key(pack::Tier::Meta, Id16{3});
  put_ok(*d, hot, pattern(100'000, 1), pack::Tier::Hot);
  put_ok(*d, cold, pattern(100'000, 2), pack::Tier::Cold);
  put_ok(*d, meta, pattern(1'000, 3));
  put_ok(*d, "snapshots/a", pattern(500, 4));
  EXPECT_EQ(d->get(hot).value(), Bytes{});
  EXPECT_EQ(d->get(cold).value(), Bytes{});
  EXPECT_EQ(d->get(meta).value(), pattern(1'000, 3));
  EXPECT_EQ(d->get("snapshots/a").value(), pattern(500, 4));
  // Listed through the plain store over the same objects: discarded packs keep their keys and lose
  // only their data.
  EXPECT_EQ(listed(h, "packs/"), (std::vector<std::string>{cold, hot, meta}));
}

void paused_or_stopped_put_leaves_nothing(StoreHarness& h) {
  if (!h.keeps_objects_whole()) GTEST_SKIP() << "this server keeps what a cut-short put sent";
  auto s = h.store();
  // A paused control must end the put with the same Stopped error as a stopped one. Each round has
  // to leave the store empty.
  for (bool stop : {false, true}) {
    control::Control control;
    if (stop) {
      control.stop();
    } else {
      control.pause();
    }
    auto r = s->put("snapshots/abc", pattern(200'000, 1), pack::Tier::Meta, control);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<control::Stopped>()) << r.error().full();
    EXPECT_EQ(refused_status(s->get("snapshots/abc").error()), 404);
    EXPECT_EQ(listed(h, ""), std::vector<std::string>{});
  }
}

// A job stopped while its bytes go out must not leave half an object where
// the old one was.
void stop_during_put_keeps_the_old_object(StoreHarness& h) {
  if (!h.keeps_objects_whole()) GTEST_SKIP() << "this server keeps what a cut-short put sent";
  auto s = h.store();
  put_ok(*s, "index/seg", pattern(70'000, 1));
  platform::FakeClock clock;
  platform::FakeSleeper sleeper(clock);
  control::Control control(clock, sleeper);
  control.set_upload_limit(1'000'000);
  // The stop is called from the put's own pacing sleep, so it lands while the upload is under way,
  // without a second thread or a guess at timing.
  sleeper.on_sleep([&](uint64_t) { control.stop(); });
  auto r = s->put("index/seg", pattern(1 << 20, 2), pack::Tier::Meta, control);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<control::Stopped>()) << r.error().full();
  EXPECT_EQ(sleeper.sleeps(), 1u) << "pacing ends at the first sleep after the stop";
  EXPECT_EQ(s->get("index/seg").value(), pattern(70'000, 1));
  EXPECT_EQ(listed(h, ""), std::vector<std::string>{"index/seg"});
}

void size_limit(StoreHarness& h) {
  auto s = h.store();
  h.plant("packs/hot/00/at-limit", kMaxObject);
  h.plant("packs/hot/00/over-limit", kMaxObject + 1);
  auto at = s->get("packs/hot/00/at-limit");
  ASSERT_TRUE(at) << at.error().full();
  EXPECT_EQ(at->size(), kMaxObject);
  auto over = s->get("packs/hot/00/over-limit");
  EXPECT_FALSE(over);
  // Starts 3 bytes before the limit and takes 4, ending on the object's last byte: an object too
  // big for get can still be read in parts.
  EXPECT_EQ(s->get_range("packs/hot/00/over-limit", kMaxObject - 3, 4).value().size(), 4u);
  EXPECT_FALSE(s->get_range("packs/hot/00/over-limit", 0, kMaxObject + 1));
}

void concurrent_puts_and_reads(StoreHarness& h) {
  auto s = h.store();
  std::vector<std::jthread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      control::Control control;
      for (int i = 0; i < 10; ++i) {
        // Each thread has keys of its own, so whatever the others do, it must read back exactly
        // what it just put. Lengths run from 70,000 to 70,009, and the seed is the thread's
        // number.
        std::string key = fmt::format("packs/hot/{:02x}/{}", t, i);
        Bytes data = pattern(70'000 + i, static_cast<uint8_t>(t));
        if (!s->put(key, data, pack::Tier::Hot, control)) ++failures;
        auto back = s->get(key);
        if (!back || *back != data) ++failures;
        if (!s->list("packs/hot/")) ++failures;
      }
    });
  }
  // Destroying the jthreads joins them, so the count is final and every put has ended before the
  // checks.
  threads.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(listed(h, "packs/hot/").size(), 60u);
}

struct Case {
  const char* name;
  void (*run)(StoreHarness&);
};

constexpr Case kCases[] = {
    {"ReplacesWholeObjects", replaces_whole_objects},
    {"MissingObjectIsRefused404", missing_object_is_refused_404},
    {"MissingLocationIsNotAMissingObject", missing_location_is_not_a_missing_object},
    {"Ranges", ranges},
    {"ListingShowsNoTemporaries", listing_shows_no_temporaries},
    {"PrefixListing", prefix_listing},
    {"DiscardedPackData", discarded_pack_data},
    {"PausedOrStoppedPutLeavesNothing", paused_or_stopped_put_leaves_nothing},
    {"StopDuringPutKeepsTheOldObject", stop_during_put_keeps_the_old_object},
    {"SizeLimit", size_limit},
    {"ConcurrentPutsAndReads", concurrent_puts_and_reads},
};

// Builds the harness inside TestBody, so it lives only while its case runs and each run calls the
// maker anew.
class ContractTest : public ::testing::Test {
 public:
  ContractTest(HarnessMaker make, void (*run)(StoreHarness&)) : make_(std::move(make)), run_(run) {}
  void TestBody() override {
    auto harness = make_();
    run_(*harness);
  }

 private:
  HarnessMaker make_;
  void (*run_)(StoreHarness&);
};

}  // namespace

// Has to run before RUN_ALL_TESTS; the returned value lets a constant at namespace scope do that.
// The factory keeps copies of the maker and the function pointer, since gtest calls it later, when
// the test is due, and deletes the test it returns.
bool register_store_contract(const std::string& name, HarnessMaker make) {
  for (const Case& c : kCases) {
    ::testing::RegisterTest(("StoreContract/" + name).c_str(), c.name, nullptr, nullptr, __FILE__,
                            __LINE__, [make, run = c.run]() -> ::testing::Test* {
                              return new ContractTest(make, run);
                            });
  }
  return true;
}

}  // namespace ferrolune::testing
