#include "core/store/store.h"

#include <gtest/gtest.h>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "core/store/local.h"
#include "tests/support/faulty_store.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::store {
namespace {

// Supplies only the five operations every store must have.
class Bare final : public Store {
 public:
  Result<void> put(std::string_view, ByteView, pack::Tier, control::Control&) override { return {}; }
  Result<Bytes> get(std::string_view) override { return Bytes{}; }
  Result<Bytes> get_range(std::string_view, uint64_t, uint64_t) override { return Bytes{}; }
  Result<std::vector<ObjectInfo>> list(std::string_view) override { return std::vector<ObjectInfo>{}; }
  Result<void> remove(std::string_view) override { return {}; }
};

TEST(Store, DefaultOperations) {
  Bare s;
  EXPECT_TRUE(s.report_usage(123));
  EXPECT_EQ(s.ready_to_write().value(), true);
  EXPECT_EQ(s.thaw("packs/cold/ab/x").value(), Thaw::Ready);
  EXPECT_EQ(s.clock_offset(), std::nullopt);
  bool called = false;
  auto held = std::make_shared<int>(1);
  s.on_instruction([&called, held](std::string) { called = true; });
  EXPECT_EQ(held.use_count(), 1) << "the handler is released at once";
  EXPECT_FALSE(called);
}

TEST(Store, PackKeys) {
  auto id = hex::decode_id("ab0123456789abcdef0123456789abcd").value();
  EXPECT_EQ(pack_key(pack::Tier::Meta, id), "packs/meta/ab/ab0123456789abcdef0123456789abcd");
  EXPECT_EQ(pack_key(pack::Tier::Hot, id), "packs/hot/ab/ab0123456789abcdef0123456789abcd");
  EXPECT_EQ(pack_key(pack::Tier::Cold, id), "packs/cold/ab/ab0123456789abcdef0123456789abcd");

  struct Case {
    std::string key;
    std::optional<Id16> id;
  };
  std::string hex = "ab0123456789abcdef0123456789abcd";
  for (const Case& c : {
           Case{pack_key(pack::Tier::Cold, id), id},
           Case{"packs/hot/zz/AB0123456789ABCDEF0123456789ABCD", id},  // upper case; the rest unchecked
           Case{hex, id},                                              // no "/": the whole key
           Case{"packs/hot/ab/" + hex.substr(1), std::nullopt},        // 31 digits
           Case{"packs/hot/ab/" + hex + "0", std::nullopt},            // 33
           Case{"packs/hot/ab/" + hex.substr(2) + "0g", std::nullopt},
           Case{"packs/hot/ab/", std::nullopt},
           Case{hex + "/", std::nullopt},
       }) {
    EXPECT_EQ(pack_id_from_key(c.key), c.id) << c.key;
  }
}

// The fault-injecting wrapper does what later tests rely on.
struct Faulty : ::testing::Test {
  testing::TempDir dir;
  std::shared_ptr<Store> inner = local::open(dir.path(), false);
  platform::FakeClock clock;
  platform::FakeSleeper sleeper{clock};
  testing::FaultyStore store{inner, sleeper};
  control::Control control;
};

TEST_F(Faulty, FailsTheNthPut) {
  store.fail_nth(testing::Op::Put, 2, Error::text("disk on fire"));
  EXPECT_TRUE(store.put("a", Bytes(1), pack::Tier::Meta, control));
  auto second = store.put("b", Bytes(1), pack::Tier::Meta, control);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().full(), "disk on fire");
  EXPECT_TRUE(store.put("c", Bytes(1), pack::Tier::Meta, control));
  EXPECT_EQ(store.calls(testing::Op::Put), 3u);
  EXPECT_EQ(inner->list("").value().size(), 2u) << "the failed put never reached the store";
}

TEST_F(Faulty, AnswersAStatus) {
  ASSERT_TRUE(store.put("index/a", Bytes(1), pack::Tier::Meta, control));
  struct Case {
    uint16_t status;
    bool refused;
  };
  for (Case c : {Case{404, true}, Case{403, true}, Case{408, false}, Case{429, false}, Case{503, false}}) {
    store.answer(testing::Op::Get, c.status, "index/");
    auto r = store.get("index/a");
    ASSERT_FALSE(r);
    EXPECT_EQ(find_refused(r.error()) != nullptr, c.refused) << c.status;
    EXPECT_EQ(r.error().has<Unwell>(), !c.refused) << c.status;
    EXPECT_TRUE(store.get_range("index/a", 0, 1)) << "other operations pass";
  }
  store.answer(testing::Op::Get, 500, "snapshots/");
  EXPECT_TRUE(store.get("index/a")) << "other keys pass";
  store.clear();
  store.answer(testing::Op::List, 503);
  EXPECT_FALSE(store.list("index/"));
}

TEST_F(Faulty, DelaysOnTheSleeper) {
  store.delay(testing::Op::Get, std::chrono::seconds(3));
  ASSERT_TRUE(store.put("a", Bytes(1), pack::Tier::Meta, control));
  EXPECT_EQ(sleeper.slept(), std::chrono::nanoseconds(0));
  EXPECT_TRUE(store.get("a"));
  EXPECT_EQ(sleeper.slept(), std::chrono::seconds(3));
}

TEST_F(Faulty, HookRunsBetweenAListingAndTheReadsAfterIt) {
  ASSERT_TRUE(store.put("snapshots/a", Bytes(1), pack::Tier::Meta, control));
  store.after_list([&](std::string_view prefix) {
    EXPECT_EQ(prefix, "snapshots/");
    ASSERT_TRUE(inner->remove("snapshots/a"));
  });
  auto listed = store.list("snapshots/").value();
  ASSERT_EQ(listed.size(), 1u);
  auto r = store.get(listed[0].key);
  ASSERT_FALSE(r);
  EXPECT_EQ(find_refused(r.error())->status, 404);
}

}  // namespace
}  // namespace ferrolune::store
