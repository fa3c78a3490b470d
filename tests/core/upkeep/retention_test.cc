// The retention policy's boundaries, as tables of small histories.
#include "core/upkeep/retention.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ferrolune::retention {
namespace {

// 2023-11-14 22:00:00 UTC: the start of an hour and of nothing larger.
constexpr uint64_t kHour = 1'699'999'200;
// A whole multiple of 86'400, so kDayStart + 10 * 3'600 is 10:00 UTC that day.
constexpr uint64_t kDayStart = 1'699'920'000;  // 2023-11-14 00:00 UTC
constexpr uint64_t kDay = 86'400;

struct S {
  std::string id;
  uint64_t time;
  // Stored as the snapshot's install, which is what tells computers apart; one owner may have
  // several hosts.
  std::string owner = "a";
  std::string host = "h";
};

// Numbers the snapshots by their place in the list, not by time, so a row can put an older time
// after a newer one and still make it the later snapshot.
std::vector<repo::Snapshot> history(const std::vector<S>& list) {
  std::vector<repo::Snapshot> out;
  uint64_t seq = 0;
  for (const S& s : list) {
    repo::Snapshot snap;
    snap.id = s.id;
    snap.seq = ++seq;
    snap.time_unix = s.time;
    snap.host = s.host;
    snap.install = s.owner;
    out.push_back(snap);
  }
  return out;
}

struct KeepCase {
  const char* name;
  std::vector<S> list;
  uint64_t now;
  // Maps an owner to the time its computer was taken over. A snapshot dated after that time means
  // the computer went on backing up, so it still counts as a current one.
  repo::FormerComputers former;
  std::set<std::string> kept;
};

TEST(RetentionTest, KeepPast) {
  const Retention r = Retention::standard(false);
  // The hourly tier ends at an age of 86'400 seconds, inclusive. With now a day after noon, that
  // edge falls at midday: noon - 1 is 86'401 old and daily, noon is still hourly, and both lie on
  // the same calendar day. The extra snapshot n, three hours ahead of now, is the newest, so x and
  // y can stay only by winning a bucket.
  const uint64_t noon = kDayStart + 12 * 3'600;
  const std::vector<KeepCase> cases = {
      {"empty", {}, kHour, {}, {}},
      {"future snapshots share the hourly bucket",
       {{"x", kHour + 100}, {"y", kHour + 200}, {"z", kHour + 10}},
       kHour,
       {},
       {"z"}},
      {"latest in list order wins its bucket even when older",
       {{"x", kHour + 50}, {"y", kHour + 10}, {"n", kHour + 7'200}},
       kHour + 7'300,
       {},
       {"y", "n"}},
      {"hourly and daily do not compete at the tier edge",
       {{"x", noon - 1}, {"y", noon}, {"n", noon + 86'400 + 3 * 3'600}},
       noon + 86'400,
       {},
       {"x", "y", "n"}},
      {"two daily snapshots of one day",
       {{"x", noon - 2}, {"y", noon - 1}, {"n", noon + 86'400 + 3 * 3'600}},
       noon + 86'400,
       {},
       {"y", "n"}},
      {"age exactly weekly_for is still bucketed",
       {{"x", kHour}, {"n", kHour + r.weekly_for}},
       kHour + r.weekly_for,
       {},
       {"x", "n"}},
      {"one second more and it goes",
       {{"x", kHour}, {"n", kHour + r.weekly_for}},
       kHour + r.weekly_for + 1,
       {},
       {"n"}},
      {"the same hour on two hosts of one computer",
       {{"x", kHour + 1, "a", "h1"}, {"y", kHour + 2, "a", "h2"}},
       kHour + 100,
       {},
       {"x", "y"}},
      {"newest of each computer, however old",
       {{"x", kHour - 3 * r.weekly_for, "b"}, {"n", kHour}},
       kHour,
       {},
       {"x", "n"}},
      {"a former computer within its time",
       {{"x", kHour - 2 * r.weekly_for, "old"}, {"n", kHour}},
       kHour,
       {{"old", kHour - r.weekly_for}},
       {"x", "n"}},
      {"a former computer past its time",
       {{"x", kHour - 2 * r.weekly_for, "old"}, {"n", kHour}},
       kHour,
       {{"old", kHour - r.weekly_for - 1}},
       {"n"}},
      {"a computer taken over that went on backing up keeps its newest",
       {{"x", kHour - 2 * r.weekly_for, "old"}, {"n", kHour}},
       kHour,
       {{"old", kHour - 3 * r.weekly_for}},
       {"x", "n"}},
  };
  for (const KeepCase& c : cases) {
    auto list = history(c.list);
    // Compares whole sets, so a snapshot kept by mistake fails as surely as one lost.
    EXPECT_EQ(r.keep_past(list, c.now, c.former), c.kept) << c.name;
  }
}

struct UntilCase {
  const char* name;
  Retention policy;
  std::vector<S> list;
  // The moment counted from: no expected end is earlier, even when the displacing snapshot is
  // already there.
  uint64_t since;
  repo::FormerComputers former;
  // The first second at which each snapshot is no longer kept. One that has no end is left out of
  // the map.
  std::map<std::string, uint64_t> until;
};

TEST(RetentionTest, KeptUntilPast) {
  const Retention year = Retention::standard(false);
  const Retention forever = Retention::standard(true);
  const uint64_t ten = kDayStart + 10 * 3'600;
  // The newest snapshot of a current computer is displaced by an assumed next backup, one second
  // after the later of since and that snapshot. In the daily-tier row that backup falls at ten +
  // 3'701, in the next hour, so y outlasts it until the backup itself turns daily, at age 86'401,
  // and takes the day from y. In the last row x ends at since, though keep_past keeps the same x
  // beside y on another host.
  const std::vector<UntilCase> cases = {
      {"empty", year, {}, kHour, {}, {}},
      {"displaced within the hour by a later snapshot",
       forever,
       {{"x", ten + 600}, {"y", ten + 3'000}},
       ten + 1'800,
       {},
       {{"x", ten + 3'000}, {"y", ten + 3'001}}},
      {"the next backup displaces the newest from the moment counted",
       forever,
       {{"y", ten + 3'000}},
       ten + 3'100,
       {},
       {{"y", ten + 3'101}}},
      {"past the hour the newest waits for the daily tier",
       forever,
       {{"y", ten + 3'000}},
       ten + 3'700,
       {},
       {{"y", ten + 3'701 + 86'401}}},
      {"a former computer's only snapshot ends with the year",
       year,
       {{"x", kHour - 10 * kDay, "old"}},
       kHour,
       {{"old", kHour - 5 * kDay}},
       {{"x", kHour - 5 * kDay + year.weekly_for + 1}}},
      {"kept forever: a former computer's newest has no end",
       forever,
       {{"x", kHour - 10 * kDay, "old"}},
       kHour,
       {{"old", kHour - 5 * kDay}},
       {}},
      {"a computer taken over that went on backing up will back up again",
       year,
       {{"x", ten + 600, "old"}},
       ten + 1'800,
       {{"old", ten}},
       {{"x", ten + 1'801}}},
      {"another host of the same computer still displaces",
       forever,
       {{"x", kHour + 1, "a", "h1"}, {"y", kHour + 2, "a", "h2"}},
       kHour + 100,
       {},
       {{"x", kHour + 100}, {"y", kHour + 101}}},
  };
  for (const UntilCase& c : cases) {
    auto list = history(c.list);
    EXPECT_EQ(c.policy.kept_until_past(list, c.since, c.former), c.until) << c.name;
  }
}

}  // namespace
}  // namespace ferrolune::retention
