/*
 * Pins down the exact text the JSON writers produce for numbers, strings and nested values. Tables
 * hold the edge cases, and a run of generated doubles goes through format_double and parse to show
 * that no bit is lost. TextWriter and ValueWriter take the same begin, key, value and end calls,
 * but the first keeps the order of the calls while the second builds a Value whose keys come out
 * sorted. Both are consumed by finish, which gives either the result or a recorded failure.
 */
#include "core/json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "base/error_kinds.h"
#include "base/utf8.h"
#include "core/json/json_reader.h"

namespace ferrolune::json {
namespace {

TEST(JsonWriter, NumberForms) {
  struct Case {
    double value;
    const char* text;
  };
  // The neighbours mark where the notation switches: 1e-5 and 1e15 are written out, 1e-6 and 1e16
  // take an exponent. Whole numbers written out keep ".0", so they read back as floats.
  // 12345678901234567 has no double of its own; the nearest is one higher, hence the final 8 in
  // its digits. JSON has no infinity or NaN, so those become null.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {-2.0, "-2.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {-2.5, "-2.5"},
      {3.141592653589793, "3.141592653589793"},
      {0.001, "0.001"},
      {1e-5, "0.00001"},
      {1.23e-5, "0.0000123"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {2.5e-8, "2.5e-8"},
      {1e15, "1000000000000000.0"},
      {123456789.0, "123456789.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {1e21, "1e21"},
      {1e22, "1e22"},
      {1.5e300, "1.5e300"},
      {-1e-300, "-1e-300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_double(c.value), c.text) << c.text;
  }
}

TEST(JsonWriter, DoublesReadBackTheSame) {
  // A fixed seed gives the same bit patterns on each run. It must not be zero, since the shifts
  // and xors below would then yield zero for ever.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double d;
    std::memcpy(&d, &x, sizeof d);
    // Infinities and NaN are written as null, which cannot read back as a double.
    if (!std::isfinite(d)) continue;
    std::string text = format_double(d);
    auto back = parse(text);
    ASSERT_TRUE(back) << text;
    ASSERT_TRUE(back->is_number_float()) << text;
    // Compares bits because == would accept 0.0 for -0.0. get_ref needs the Value to hold a
    // double, which the assertion above has established.
    EXPECT_EQ(std::memcmp(&d, &back->get_ref<const double&>(), sizeof d), 0) << text;
  }
}

TEST(JsonWriter, Integers) {
  // The two ends of the 64-bit ranges. The smallest int64_t is spelled as a subtraction because
  // 9223372036854775808 does not fit the signed type before the minus applies.
  Value v = Value::array({uint64_t{18446744073709551615u}, int64_t{-9223372036854775807 - 1},
                          int64_t{-1}, uint64_t{0}});
  EXPECT_EQ(write_compact(v), "[18446744073709551615,-9223372036854775808,-1,0]");
}

TEST(JsonWriter, Escapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  // The case starting with a NUL gives its length, or the string would end at that byte. "a\xff"
  // is split from "b" because b is a hex digit and would join the escape.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"/", R"("/")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Bytes that are not UTF-8 cannot reach the text: each becomes U+FFFD.
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong "/"
  };
  for (const Case& c : cases) {
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(utf8::valid(out));
  }
}

Value sample() {
  // The keys go in out of order, "type" first, so the layouts below can show the sorting.
  Value v = Value::object();
  v["type"] = "local";
  v["path"] = "/Volumes/Backup";
  v["discard_data"] = false;
  v["list"] = Value::array({1, Value::array(), Value::object(), Value::array({true, nullptr})});
  v["empty"] = Value::object();
  return v;
}

TEST(JsonWriter, CompactLayoutSortsKeys) {
  EXPECT_EQ(write_compact(sample()),
            R"({"discard_data":false,"empty":{},"list":[1,[],{},[true,null]],)"
            R"("path":"/Volumes/Backup","type":"local"})");
}

TEST(JsonWriter, PrettyLayout) {
  EXPECT_EQ(write_pretty(sample()),
            "{\n"
            "  \"discard_data\": false,\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    [],\n"
            "    {},\n"
            "    [\n"
            "      true,\n"
            "      null\n"
            "    ]\n"
            "  ],\n"
            "  \"path\": \"/Volumes/Backup\",\n"
            "  \"type\": \"local\"\n"
            "}");
  // Empty containers stay on one line at the top level as they do inside, and no newline follows
  // the last character.
  EXPECT_EQ(write_pretty(Value::array()), "[]");
  EXPECT_EQ(write_pretty(Value::object()), "{}");
  EXPECT_EQ(write_pretty(Value("x")), "\"x\"");
}

TEST(JsonWriter, TextWriterKeepsCallOrder) {
  TextWriter w(Layout::Compact);
  w.begin_object();
  w.key("type");
  w.string("local");
  w.key("path");
  w.string("/p");
  w.key("n");
  w.f64(2.0);
  w.end_object();
  EXPECT_EQ(std::move(w).finish().value(), R"({"type":"local","path":"/p","n":2.0})");
}

TEST(JsonWriter, ValueWriterSortsAndNormalises) {
  ValueWriter w;
  w.begin_object();
  w.key("type");
  w.string("local");
  w.key("n");
  w.i64(5);  // non-negative: held unsigned
  w.key("m");
  w.i64(-5);
  w.key("x");
  w.f64(std::numeric_limits<double>::quiet_NaN());
  w.end_object();
  Value v = std::move(w).finish().value();
  EXPECT_TRUE(v["n"].is_number_unsigned());
  // Compares the exact type because is_number_integer is also true for unsigned values.
  EXPECT_EQ(v["m"].type(), Value::value_t::number_integer);
  EXPECT_TRUE(v["x"].is_null());
  EXPECT_EQ(write_compact(v), R"({"m":-5,"n":5,"type":"local","x":null})");
}

TEST(JsonWriter, FailureProducesNothing) {
  TextWriter w;
  w.begin_array();
  w.string("a");
  w.fail("path contains invalid UTF-8 characters");
  // The first failure is the one reported. Calls after it are still allowed, so a caller need not
  // check between steps.
  w.fail("a later failure");
  w.string("b");
  w.end_array();
  auto r = std::move(w).finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_TRUE(r.error().is<JsonError>());
  EXPECT_TRUE(store::is_internal(r.error()));

  ValueWriter vw;
  vw.fail("path contains invalid UTF-8 characters");
  EXPECT_FALSE(std::move(vw).finish());
}

}  // namespace
}  // namespace ferrolune::json
