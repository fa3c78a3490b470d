#include "core/state/quiet_hours.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "tests/core/state/time_zone.h"

namespace ferrolune::config {
namespace {

using testing::Zone;

constexpr uint64_t kDay = 86400;
constexpr uint64_t kHour = 3600;
constexpr uint64_t kMinute = 60;
constexpr uint64_t kJan10 = 1768003200;  // 2026-01-10 00:00 UTC

Window window(int start_h, int end_h) {
  return Window{{static_cast<uint16_t>(start_h * 60)}, {static_cast<uint16_t>(end_h * 60)}};
}

TEST(QuietHours, NextChange) {
  Zone utc("UTC");
  struct Case {
    const char* name;
    Window w;
    uint64_t now;
    uint64_t next;
  };
  const Case cases[] = {
      {"just before the start", window(22, 7), kJan10 + 21 * kHour + 59 * kMinute + 59,
       kJan10 + 22 * kHour},
      {"at the start", window(22, 7), kJan10 + 22 * kHour, kJan10 + kDay + 7 * kHour},
      {"inside after midnight", window(22, 7), kJan10 + 3 * kHour, kJan10 + 7 * kHour},
      {"at the end", window(22, 7), kJan10 + 7 * kHour, kJan10 + 22 * kHour},
      {"seconds do not count", window(22, 7), kJan10 + 6 * kHour + 59 * kMinute + 30,
       kJan10 + 7 * kHour},
      {"after a daytime window", window(9, 17), kJan10 + 18 * kHour, kJan10 + kDay + 9 * kHour},
      {"inside a daytime window", window(9, 17), kJan10 + 12 * kHour + 30 * kMinute,
       kJan10 + 17 * kHour},
      {"into the next month", window(9, 17), kJan10 + 21 * kDay + 18 * kHour,
       kJan10 + 22 * kDay + 9 * kHour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_change(c.w, c.now), c.next);
  }
}

// Days of 23 and 25 hours: the boundary is the local clock's hour, not a
// fixed count of seconds from the last one.
TEST(QuietHours, NextChangeOnDaysWhenClocksMove) {
  Zone berlin("Europe/Berlin");
  // 24 Oct 2026 23:00 summer time; the clocks go back that night.
  EXPECT_EQ(next_change(window(22, 7), 1792875600), 1792908000u);  // 07:00 winter time
  // 28 Mar 2026 23:00 winter time; the clocks go forward that night.
  EXPECT_EQ(next_change(window(22, 7), 1774735200), 1774760400u);  // 07:00 summer time
  // 02:30 does not exist that night; the library carries it past the gap.
  Window gap{{2 * 60 + 30}, {6 * 60}};
  EXPECT_EQ(next_change(gap, 1774738800), 1774747800u);  // 03:30 summer time
}

TEST(QuietHours, ParseWindow) {
  Result<Window> w = parse_window("22:00", "7:05");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (Window{{22 * 60}, {7 * 60 + 5}}));
  EXPECT_EQ(parse_window("22:00", "22:0").error().message(),
            "quiet hours need a different start and end. To turn them off, use `ferrolune "
            "quiet-hours off`");
  EXPECT_EQ(parse_window("25:00", "x").error().message(),
            "25:00 isn't a time of day. Write it like 22:00");
  EXPECT_EQ(parse_window("22:00", " 7:00").error().message(),
            " 7:00 isn't a time of day. Write it like 22:00");
}

TEST(QuietHours, DateText) {
  Zone utc("UTC");
  EXPECT_EQ(schedule::date_text(1772712000), "5 Mar 2026");
  EXPECT_EQ(schedule::date_text(1773576000), "15 Mar 2026");
  Zone tokyo("Asia/Tokyo");
  EXPECT_EQ(schedule::date_text(kJan10 + 20 * kHour), "11 Jan 2026");  // local date
}

// The day is named only when the moment falls on another local day than now.
TEST(QuietHours, MomentText) {
  struct Case {
    const char* zone;
    uint64_t when;
    uint64_t now;
    const char* text;
  };
  const Case cases[] = {
      {"UTC", kJan10 + 14 * kHour + 5 * 60, kJan10 + 13 * kHour, "14:05"},
      {"UTC", kJan10 + 24 * kHour + 30 * 60, kJan10 + 23 * kHour, "00:30 on 11 Jan 2026"},
      // 23:00 UTC on the 10th is 08:00 on the 11th in Tokyo, as is now.
      {"Asia/Tokyo", kJan10 + 23 * kHour, kJan10 + 16 * kHour, "08:00"},
      {"Asia/Tokyo", kJan10 + 23 * kHour, kJan10 + 14 * kHour, "08:00 on 11 Jan 2026"},
  };
  for (const Case& c : cases) {
    Zone zone(c.zone);
    EXPECT_EQ(schedule::moment_text(c.when, c.now), c.text) << c.zone << " " << c.when;
  }
}

}  // namespace
}  // namespace ferrolune::config
