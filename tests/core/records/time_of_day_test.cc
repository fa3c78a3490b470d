/*
 * Pins the parsing and writing of a time of day, held as minutes since midnight. Parsing is
 * lenient about signs and leading zeros, while writing gives one fixed form, HH:MM, which parses
 * back to the same time. The JSON reader applies the same parse to a string and adds the position
 * when it reads from text.
 */
#include "core/records/time_of_day.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json_record.h"

namespace ferrolune::config {
namespace {

// The one parse of a typed or stored time: what it takes, what it refuses,
// and the text it refuses with (the input exactly as given).
TEST(TimeOfDay, Parse) {
  struct Case {
    std::string text;
    int minutes;  // -1: refused
  };
  // Hours * 60 + minutes: "+7:+05" gives 7 * 60 + 5 = 425. One plus sign per part is accepted, but
  // spaces, a minus or a part without digits are not. 65536 would wrap to 0 in 16 bits and pass as
  // midnight if overflow weren't caught. The last text gives its length, 5, because a plain
  // literal would end at the zero byte.
  const Case cases[] = {
      {"22:00", 1320},
      {"0:0", 0},
      {"23:59", 1439},
      {"7:5", 425},
      {"+7:+05", 425},
      {"007:00", 420},
      {"0000000000007:000000000000059", 479},  // leading zeros, any number of them
      {"24:00", -1},
      {"7:60", -1},
      {"99999:00", -1},  // past 16 bits
      {"65536:00", -1},
      {"7", -1},
      {":30", -1},
      {"7:", -1},
      {"", -1},
      {":", -1},
      {" 7:00", -1},
      {"7:00 ", -1},
      {"7 :00", -1},
      {"7:00:00", -1},
      {"-1:00", -1},
      {"+:00", -1},
      {"++7:00", -1},
      {"7:+", -1},
      {"\xd9\xa7:00", -1},  // a digit of another script
      {std::string("7\0:00", 5), -1},
  };
  for (const Case& c : cases) {
    Result<TimeOfDay> t = parse_time_of_day(c.text);
    if (c.minutes >= 0) {
      ASSERT_TRUE(t) << c.text << ": " << t.error().message();
      EXPECT_EQ(t->minutes, c.minutes) << c.text;
    } else {
      ASSERT_FALSE(t) << c.text;
      // The input leads the message untouched, so for the empty string the message starts with the
      // space.
      EXPECT_EQ(t.error().message(), c.text + " isn't a time of day. Write it like 22:00");
    }
  }
}

TEST(TimeOfDay, Format) {
  struct Case {
    uint16_t minutes;
    const char* text;
  };
  const Case cases[] = {
      {0, "00:00"}, {425, "07:05"}, {1320, "22:00"}, {1439, "23:59"}, {600, "10:00"}};
  for (const Case& c : cases) {
    TimeOfDay t{c.minutes};
    EXPECT_EQ(t.fmt(), c.text);
    EXPECT_EQ(json::serialize_json(t).value(), fmt::format("\"{}\"", c.text));
    EXPECT_EQ(json::serialize_json_pretty(t).value(), fmt::format("\"{}\"", c.text));
    EXPECT_EQ(json::serialize_value(t).value(), json::Value(c.text));
    // Closes the circle: the written form must parse to the minutes it came from.
    EXPECT_EQ(parse_time_of_day(c.text).value(), t);
  }
}

TEST(TimeOfDay, JsonReaders) {
  EXPECT_EQ(json::deserialize_json<TimeOfDay>(R"("+7:5")").value(), TimeOfDay{425});
  EXPECT_EQ(json::deserialize_value<TimeOfDay>(json::Value("07:05")).value(), TimeOfDay{425});
  // The refusal names the string itself, escapes undone.
  auto bad = json::deserialize_json<TimeOfDay>(R"("7\u003a60")");
  // The text has 11 bytes with the escape, hence column 11, though the message shows the four
  // characters `7:60`.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "7:60 isn't a time of day. Write it like 22:00 at line 1 column 11");
  // A bare number is refused even though 420 would be a valid count of minutes (7:00).
  auto number = json::deserialize_json<TimeOfDay>("420");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message(),
            "invalid type: integer `420`, expected a string at line 1 column 3");
  auto from_value = json::deserialize_value<TimeOfDay>(json::Value(nullptr));
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error().message(), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace ferrolune::config
