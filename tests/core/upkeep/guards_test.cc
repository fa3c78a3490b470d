// The clock guard, the future split and the judgment window, as tables.
#include "core/upkeep/guards.h"

#include <gtest/gtest.h>

#include "base/error_kinds.h"
#include "core/repo/notes.h"
#include "tests/core/repo/handle_fixture.h"

namespace ferrolune::retention {
namespace {

// A store that only reports a clock offset.
struct SkewedStore : store::Store {
  explicit SkewedStore(std::optional<int64_t> offset) : offset(offset) {}
  Result<void> put(std::string_view, ByteView, pack::Tier, control::Control&) override {
    return {};
  }
  Result<Bytes> get(std::string_view) override { return Bytes{}; }
  Result<Bytes> get_range(std::string_view, uint64_t, uint64_t) override { return Bytes{}; }
  Result<std::vector<store::ObjectInfo>> list(std::string_view) override {
    return std::vector<store::ObjectInfo>{};
  }
  Result<void> remove(std::string_view) override { return {}; }
  std::optional<int64_t> clock_offset() override { return offset; }
  std::optional<int64_t> offset;
};

TEST(GuardClockTest, TripsOnlyBeyondADay) {
  constexpr uint64_t kNow = 1'700'000'000;
  struct Case {
    std::optional<int64_t> offset;
    const char* days;  // none: passes
  };
  const std::vector<Case> cases = {
      {std::nullopt, nullptr}, {120, nullptr},    {-120, nullptr},   {121, nullptr},
      {86'400, nullptr},       {86'401, "1 day"},  {-86'401, "1 day"}, {129'600, "2 days"},
  };
  for (const Case& c : cases) {
    SkewedStore store(c.offset);
    auto r = guard_clock(store, kNow, kNow);
    if (c.days == nullptr) {
      EXPECT_TRUE(r) << c.offset.value_or(0);
    } else {
      ASSERT_FALSE(r) << c.offset.value_or(0);
      EXPECT_EQ(r.error().message(),
                fmt::format("this computer's clock and storage's are {} apart, so nothing was "
                            "pruned until one of them is put right",
                            c.days));
    }
  }
}

TEST(SplitFutureTest, MoreThanAnHourAheadIsSetAside) {
  std::vector<repo::Snapshot> list(3);
  list[0].id = "a", list[0].time_unix = 1'000 + 3'600;
  list[1].id = "b", list[1].time_unix = 1'000 + 3'601;
  list[2].id = "c", list[2].time_unix = 10;
  Split split = split_future(list, 1'000);
  EXPECT_EQ(split.future, std::set<std::string>{"b"});
  ASSERT_EQ(split.judged.size(), 2u);
  EXPECT_EQ(split.judged[0].id, "a");
  EXPECT_EQ(split.judged[1].id, "c");
}

struct JudgmentTest : repo::testing::HandleTest {
  // One snapshot per day for `days` days before now, all judged; none kept
  // but the newest, so each would go if the horizon allowed it.
  Result<void> judge(uint64_t now, int days) {
    std::vector<repo::Snapshot> list;
    for (int d = days; d >= 1; --d) {
      repo::Snapshot s = make(days - d + 1);
      s.time_unix = now - d * 86'400;
      list.push_back(s);
    }
    return guard_judgment(*repo, Retention::standard(false), list, {list.back().id}, now);
  }
  void note(const std::string& text) {
    ASSERT_TRUE(repo::write_note(state, repo::note::kRetentionJudged, keys, text));
  }
};

TEST_F(JudgmentTest, SixtyDaysUnlessThisBootVouchesForMore) {
  const uint64_t now = 1'700'000'000;
  // No note: passes and writes one.
  ASSERT_TRUE(judge(now, 3));
  EXPECT_NE(repo::read_note(state, repo::note::kRetentionJudged, keys).find(std::to_string(now)), std::string::npos);

  // A note of only a time 70 days back: the window is 60 days, so what
  // became removable after day 60 trips it.
  note(std::to_string(now - 70 * 86'400));
  auto tripped = judge(now, 5);
  ASSERT_FALSE(tripped);
  EXPECT_TRUE(is_tripped(tripped.error()));
  EXPECT_NE(tripped.error().message().find("within 60 days of the last prune, and this computer's "
                                           "clock says that was 70 days ago"),
            std::string::npos)
      << tripped.error().message();
  // A note from an earlier boot session: still 60 days.
  note(fmt::format("{} other-boot 5", now - 70 * 86'400));
  EXPECT_FALSE(judge(now, 5));
}

}  // namespace
}  // namespace ferrolune::retention
