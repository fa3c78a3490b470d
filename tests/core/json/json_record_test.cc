/*
 * Tests the layer that turns declared C++ records and enums into JSON and back, both as text and
 * as a parsed value. The record types come mostly from a shared header, and three more with
 * lenient or short forms are declared near the end. Most tests write a record, read it back and
 * compare, then go through tables of bad input with the exact error text. The two sources differ
 * in ways the tests pin down: text is read in the order written, refuses repeated fields and
 * reports a position, while a value has its keys sorted and repeats already dropped.
 */
#include "core/json/json_record.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/error_kinds.h"
#include "tests/core/json/json_test_records.h"

namespace ferrolune::json::testing {
namespace {

// Gives each of the 12 fields a value other than its default, so the written form leaves nothing
// out. A new field should be set here too, or the round trip would not notice its loss.
Settings full_settings() {
  Settings s;
  s.store = S3Store{Bucket{"https://s3.example", "hot", ""}, Bucket{"https://s3.example", "cold", "p/"}};
  s.host = "Anna's Mac";
  // The bytes c3 a9 are the UTF-8 form of the accented letter that stands as itself in the
  // expected text, so the comparison also shows that such letters are written unescaped.
  s.sources = {"/Users/anna/Documents", "/Users/anna/Pictures \xc3\xa9t\xc3\xa9"};
  s.only_sources = true;
  s.excluded = {"/Users/anna/Documents/tmp"};
  s.rules_off = {"node_modules"};
  s.upload_limit_mbps = 40;
  s.auto_throttle = false;
  s.threads = 8;
  // Times are minutes after midnight: 22:00 is 1320 and 07:05 is 425.
  s.quiet_hours = Window{22 * 60, 7 * 60 + 5};
  s.drives = {Drive{"vol-1", true}, Drive{"vol-2", false}};
  s.moving_in = true;
  return s;
}

// Members stand in the order the record declares them, not sorted, which is how text is written
// straight from a record.
const char kFullCompact[] =
    R"({"store":{"type":"s3","hot":{"endpoint":"https://s3.example","bucket":"hot","prefix":""},)"
    R"("cold":{"endpoint":"https://s3.example","bucket":"cold","prefix":"p/"}},)"
    R"("host":"Anna's Mac","sources":["/Users/anna/Documents","/Users/anna/Pictures été"],)"
    R"("only_sources":true,"excluded":["/Users/anna/Documents/tmp"],"rules_off":["node_modules"],)"
    R"("upload_limit_mbps":40,"auto_throttle":false,"threads":8,)"
    R"("quiet_hours":{"start":"22:00","end":"07:05"},)"
    R"("drives":[{"id":"vol-1","back_up":true},{"id":"vol-2","back_up":false}],"moving_in":true})";

// The record declared with the field notation goes through all five forms.
TEST(JsonRecord, RoundTripThroughAllFiveForms) {
  Settings s = full_settings();

  std::string compact = serialize_json(s).value();
  EXPECT_EQ(compact, kFullCompact);
  EXPECT_EQ(deserialize_json<Settings>(compact).value(), s);

  std::string pretty = serialize_json_pretty(s).value();
  EXPECT_EQ(deserialize_json<Settings>(pretty).value(), s);

  // Going through a value loses the declared order, since a value sorts its keys. Reading must
  // therefore not depend on the order of the members.
  Value value = serialize_value(s).value();
  EXPECT_EQ(deserialize_value<Settings>(value).value(), s);
  // A value written as text lists its keys in byte order.
  EXPECT_EQ(write_compact(value).substr(0, 40), R"({"auto_throttle":false,"drives":[{"back_)");
  EXPECT_EQ(deserialize_json<Settings>(write_pretty(value)).value(), s);
}

// An empty list stays on one line as []. The fields rules_off, quiet_hours, drives and moving_in
// are at their defaults and left out, while threads is written as null: whether an empty field
// appears is settled field by field in the declaration.
TEST(JsonRecord, PrettyLayout) {
  Settings s;
  s.store = LocalStore{"/Volumes/Backup", false};
  s.host = "mac";
  s.sources = {"/a", "/b"};
  EXPECT_EQ(serialize_json_pretty(s).value(),
            "{\n"
            "  \"store\": {\n"
            "    \"type\": \"local\",\n"
            "    \"path\": \"/Volumes/Backup\",\n"
            "    \"discard_data\": false\n"
            "  },\n"
            "  \"host\": \"mac\",\n"
            "  \"sources\": [\n"
            "    \"/a\",\n"
            "    \"/b\"\n"
            "  ],\n"
            "  \"only_sources\": false,\n"
            "  \"excluded\": [],\n"
            "  \"upload_limit_mbps\": 0,\n"
            "  \"auto_throttle\": true,\n"
            "  \"threads\": null\n"
            "}");
}

TEST(JsonRecord, DefaultsAndLeftOutMembers) {
  // Gives the three required fields and nothing else, so what follows comes from the declared
  // defaults.
  auto s = deserialize_json<Settings>(
      R"({"store":{"type":"local","path":"/p"},"host":"h","sources":[]})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_FALSE(s->only_sources);
  EXPECT_TRUE(s->auto_throttle);  // a default of true
  EXPECT_EQ(s->upload_limit_mbps, 0u);
  EXPECT_EQ(s->threads, std::nullopt);
  EXPECT_EQ(s->quiet_hours, std::nullopt);
  EXPECT_TRUE(s->excluded.empty() && s->rules_off.empty() && s->drives.empty());
  // Written back: every "always" member, threads as null, nothing left out
  // when empty, none or false.
  EXPECT_EQ(serialize_json(*s).value(),
            R"({"store":{"type":"local","path":"/p","discard_data":false},"host":"h","sources":[],)"
            R"("only_sources":false,"excluded":[],"upload_limit_mbps":0,"auto_throttle":true,)"
            R"("threads":null})");
  // null and absent read the same for an optional; null for a defaulted
  // list is a value of the wrong kind.
  EXPECT_EQ(deserialize_json<Settings>(
                R"({"store":{"type":"local","path":"/p"},"host":"h","sources":[],"threads":null})")
                .value(),
            *s);
  // A default stands in for a missing member, not for a null one.
  auto null_list = deserialize_json<Settings>(
      R"({"store":{"type":"local","path":"/p"},"host":"h","sources":[],"excluded":null})");
  ASSERT_FALSE(null_list);
  EXPECT_EQ(null_list.error().message(),
            "invalid type: null, expected a sequence at line 1 column 77");
}

// A record may also be given as an array, its items taken in declaration order. This makes the
// order of the fields part of the format: moving or inserting one changes what an old array means.
TEST(JsonRecord, ArrayFormByPosition) {
  const char store[] = R"({"type":"local","path":"/p"})";
  // The required fields and nothing more: the rest take their defaults.
  auto s = deserialize_json<Settings>(fmt::format(R"([{},"h",["/a"]])", store));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->host, "h");
  EXPECT_TRUE(s->auto_throttle);
  // Every field by position.
  auto all = deserialize_json<Settings>(
      fmt::format(R"([{},"h",["/a"],true,["/x"],["r"],3,false,4,["01:00","02:00"],[["d",true]],true])",
                  store));
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_TRUE(all->only_sources);
  EXPECT_EQ(all->excluded.size(), 1u);
  EXPECT_EQ(all->upload_limit_mbps, 3u);
  EXPECT_EQ(all->threads, 4u);
  // The nested records in this row are arrays as well: ["01:00","02:00"] becomes the minutes 60
  // and 120.
  EXPECT_EQ(all->quiet_hours, (Window{60, 120}));
  EXPECT_EQ(all->drives, (std::vector<Drive>{{"d", true}}));
  EXPECT_TRUE(all->moving_in);
  // And from a value.
  Value v = parse(fmt::format(R"([{},"h",["/a"]])", store)).value();
  // Text and value must agree on the short array, defaults included.
  EXPECT_EQ(deserialize_value<Settings>(v).value(), *s);
}

TEST(JsonRecord, ArrayFormFailures) {
  // A field without a declared default past the end of the array.
  auto short_array = deserialize_json<Settings>(R"([{"type":"local","path":"/p"}])");
  ASSERT_FALSE(short_array);
  // The array holds one item, so the second field, host, finds none. The error names the number of
  // items found and the full field count, and its column is that of the closing bracket.
  EXPECT_EQ(short_array.error().message(),
            "invalid length 1, expected struct Settings with 12 elements at line 1 column 30");
  // An optional field marked `none` still needs its item.
  const char tally_of[] = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]";
  auto none_needed = deserialize_json<Tally>(fmt::format("[{}]", tally_of));
  ASSERT_FALSE(none_needed);
  EXPECT_EQ(none_needed.error().message(),
            "invalid length 1, expected struct Tally with 7 elements at line 1 column 41");
  // Three items are enough once the second is an explicit null: the four fields after the third
  // have defaults.
  EXPECT_TRUE(deserialize_json<Tally>(fmt::format("[{},null,3]", tally_of)));
  // An item after the last field.
  const char store[] = R"({"type":"local","path":"/p"})";
  // The array has 13 items for 12 fields. Text is read item by item, so the reader merely finds
  // something where the bracket should be, whereas a value knows its length and can name it.
  auto long_array = deserialize_json<Settings>(
      fmt::format(R"([{},"h",["/a"],true,[],[],3,false,null,null,[],true,1])", store));
  ASSERT_FALSE(long_array);
  EXPECT_EQ(long_array.error().message(), "trailing characters at line 1 column 79");
  Value v = parse(fmt::format(R"([{},"h",["/a"],true,[],[],3,false,null,null,[],true,1])", store))
                .value();
  auto long_value = deserialize_value<Settings>(v);
  ASSERT_FALSE(long_value);
  EXPECT_EQ(long_value.error().message(), "invalid length 13, expected fewer elements in array");
}

// The errors a record's declaration produces, read from text.
TEST(JsonRecord, ErrorTexts) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::string s = R"("store":{"type":"local","path":"/p"})";
  // The closing brace is left off so that a case can append its own members. The text is 65 bytes
  // long, which gives the columns below: a repeated "host" key after a comma ends at column 72.
  const std::string base = "{" + s + R"(,"host":"h","sources":["/a"])";
  // A repeat is refused as soon as its key is read, so a second host of 5 gives the duplicate
  // error and not a type error. A number of the right kind but out of range is an "invalid value",
  // such as -1 or 4294967296, while 2.5 or a string is an "invalid type". Missing fields are
  // looked for at the end of the object and reported at its closing brace.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\"x\"", "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
      {"3", "invalid type: integer `3`, expected struct Settings at line 1 column 1"},
      {"-2.5", "invalid type: floating point `-2.5`, expected struct Settings at line 1 column 4"},
      {"null", "invalid type: null, expected struct Settings at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Settings at line 1 column 4"},
      {"{}", "missing field `store` at line 1 column 2"},
      // The first missing field in declaration order, whatever the order met.
      {R"({"sources":[],"host":"h"})", "missing field `store` at line 1 column 25"},
      {"{" + s + "}", "missing field `host` at line 1 column 38"},
      {base + R"(,"host":"g"})", "duplicate field `host` at line 1 column 72"},
      {base + R"(,"host":5})", "duplicate field `host` at line 1 column 72"},
      {"{" + s + R"(,"host":5})", "invalid type: integer `5`, expected a string at line 1 column 46"},
      {base + R"(,"threads":-1})", "invalid value: integer `-1`, expected usize at line 1 column 78"},
      {base + R"(,"threads":2.5})",
       "invalid type: floating point `2.5`, expected usize at line 1 column 79"},
      {base + R"(,"upload_limit_mbps":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 96"},
      {base + R"(,"auto_throttle":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 87"},
      {base + R"(,"auto_throttle":null})",
       "invalid type: null, expected a boolean at line 1 column 86"},
      {base + R"(,"only_sources":1})", "invalid type: integer `1`, expected a boolean at line 1 column 82"},
      {"{" + s + R"(,"host":"h","sources":"/a"})",
       "invalid type: string \"/a\", expected a sequence at line 1 column 63"},
      {"{" + s + R"(,"host":"h","sources":[1]})",
       "invalid type: integer `1`, expected path string at line 1 column 61"},
      {base + R"(,"drives":[{"id":"d"}]})", "missing field `back_up` at line 1 column 86"},
      {base + R"(,"quiet_hours":{"start":"7:5","end":"7:05"}})",
       "quiet hours need a different start and end at line 1 column 108"},
      {base + R"(,"quiet_hours":{"start":"24:00","end":"07:00"}})",
       "24:00 isn't a time of day. Write it like 22:00 at line 1 column 96"},
      // Unknown members are skipped whole but must be well-formed.
      {base + R"(,"x":{"y":[1,{"z":2]}}})", "expected `,` or `}` at line 1 column 85"},
      {base + R"(,"x":tru})", "expected ident at line 1 column 74"},
      {base + "} x", "trailing characters at line 1 column 68"},
      {base + "}{}", "trailing characters at line 1 column 67"},
  };
  for (const Case& c : cases) {
    auto r = deserialize_json<Settings>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    EXPECT_TRUE(r.error().is<JsonError>());
  }
}

TEST(JsonRecord, ErrorTextsFromValues) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Reading stops at the first error, and sorted keys decide which one that is. In the third row
  // host comes before sources and store, so the bad host is reported although store stands earlier
  // in the text. In the last row excluded comes before sources.
  const Case cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct Settings"},
      {R"({"sources":[],"host":"h"})", "missing field `store`"},
      // Members are visited in byte order of their keys: `a` before `z`.
      {R"({"z":1,"store":5,"host":4,"sources":true})",
       "invalid type: integer `4`, expected a string"},
      {R"({"sources":5,"store":{"type":"local","path":"/p"},"host":"h","excluded":7})",
       "invalid type: integer `7`, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto r = deserialize_value<Settings>(parse(c.text).value());
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  // A repeated key in text that is parsed into a value first: the last wins.
  Value v = parse(
                R"({"store":{"type":"local","path":"/p"},"host":"a","sources":[],"host":"b"})")
                .value();
  // Read straight from text, the second host would be a duplicate field error. Parsing into a
  // value first hides the repeat from the record layer.
  EXPECT_EQ(deserialize_value<Settings>(v).value().host, "b");
}

TEST(JsonRecord, UnknownKeysAreSkippedWhole) {
  // Skipped members need only be well-formed. The number 1e400 passes here, although parse()
  // refuses it as out of range, because a skipped number is never turned into a double. The
  // unknown "y" inside the store is skipped in the same way.
  auto s = deserialize_json<Settings>(
      R"({"x":{"a":[1,{"b":[[],{}]}],"c":"\u00e9"},"store":{"type":"local","path":"/p","y":[]},)"
      R"("host":"h","z":1e400,"sources":[]})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->host, "h");
}

// This record refuses keys it does not know, where Settings skips them. The error lists the known
// names in declaration order.
TEST(JsonRecord, RefusedUnknownKeys) {
  EXPECT_EQ(deserialize_json<SignIn>(R"({"email":"e","code":"c"})").value(),
            (SignIn{"e", "c", std::nullopt}));
  EXPECT_EQ(deserialize_json<SignIn>(R"({"email":"e","code":"c","second":null})").value(),
            (SignIn{"e", "c", std::nullopt}));
  auto extra = deserialize_json<SignIn>(R"({"email":"e","code":"c","x":null})");
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(),
            "unknown field `x`, expected one of `email`, `code`, `second` at line 1 column 27");
  // The optional third field may be missing from an object but not from an array, where its place
  // must be filled.
  auto short_array = deserialize_json<SignIn>(R"(["e","c"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message(),
            "invalid length 2, expected struct SignIn with 3 elements at line 1 column 9");
  auto nothing = deserialize_json<Nothing>(R"({"a":1})");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "unknown field `a`, there are no fields at line 1 column 4");
  // A record without fields still takes an empty object or an empty array.
  EXPECT_TRUE(deserialize_json<Nothing>("{}"));
  EXPECT_TRUE(deserialize_json<Nothing>("[]"));
  // Here the unknown key "a" sorts before the others, so it is refused before the valid fields are
  // read.
  auto from_value = deserialize_value<SignIn>(parse(R"({"code":"c","email":"e","a":1})").value());
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error().message(),
            "unknown field `a`, expected one of `email`, `code`, `second`");
}

// Unknown members are kept in rest, a value, so a repeated unknown key quietly keeps its last
// content: limit goes from 1 to the list. A repeated declared field is still an error.
TEST(JsonRecord, KeptUnknownKeysAndObjectOnly) {
  auto r = deserialize_json<Request>(
      R"({"cmd":"run","limit":1,"full":true,"limit":[2,{"x":null}],"wait":true})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->cmd, "run");
  EXPECT_TRUE(r->wait);
  EXPECT_EQ(write_compact(r->rest), R"({"full":true,"limit":[2,{"x":null}]})");
  // Declared fields are written first and in declaration order, the kept ones after them in byte
  // order.
  EXPECT_EQ(serialize_json(*r).value(),
            R"({"cmd":"run","minutes":null,"wait":true,"full":true,"limit":[2,{"x":null}]})");
  auto dup = deserialize_json<Request>(R"({"cmd":"a","cmd":"b"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "duplicate field `cmd` at line 1 column 16");
  // Kept members need names, which an array does not have, so the array form is refused. The error
  // comes before anything is taken in, hence column 0.
  auto array = deserialize_json<Request>(R"(["run"])");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().message(), "invalid type: sequence, expected struct Request at line 1 column 0");
  // Names are compared with case, so "Cmd" is just another unknown key and cmd is missing.
  auto missing = deserialize_json<Request>(R"({"Cmd":"run"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `cmd` at line 1 column 13");
  // The depth limit holds inside kept values too.
  std::string deep = R"({"cmd":"x","d":)" + std::string(126, '[') + std::string(126, ']') + "}";
  // The record's own object is one level and the 126 arrays make it 127, the deepest that reads.
  // With 127 arrays the 128th level opens after 15 bytes of prefix, at 15 + 127 = column 142.
  EXPECT_TRUE(deserialize_json<Request>(deep));
  deep = R"({"cmd":"x","d":)" + std::string(127, '[') + std::string(127, ']') + "}";
  auto too_deep = deserialize_json<Request>(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded at line 1 column 142");
}

TEST(JsonRecord, NumbersIdsAndPairs) {
  Tally t;
  // Steps of 17 run from 0 to 255, so the sixteen bytes cover both ends of the range.
  for (uint8_t i = 0; i < 16; ++i) t.of[i] = static_cast<uint8_t>(i * 17);
  t.total = std::nullopt;
  t.done = 18446744073709551615u;
  t.mtime_ns = -1234567890123;
  t.seconds = 2.0;
  t.level = 255;
  // Pairs are written as arrays of two items, which keeps their order; the expected text shows
  // ["a",1] before ["b",0].
  t.largest = {{"a", 1}, {"b", 0}};
  std::string text = serialize_json(t).value();
  EXPECT_EQ(text,
            R"({"of":[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255],"total":null,)"
            R"("done":18446744073709551615,"mtime_ns":-1234567890123,"seconds":2.0,"level":255,)"
            R"("largest":[["a",1],["b",0]]})");
  EXPECT_EQ(deserialize_json<Tally>(text).value(), t);
  EXPECT_EQ(deserialize_value<Tally>(serialize_value(t).value()).value(), t);
  // An integer reads as a double.
  EXPECT_EQ(deserialize_json<Tally>(R"({"of":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"done":1,"seconds":3})")
                .value()
                .seconds,
            3.0);

  struct Case {
    const char* members;
    const char* message;
  };
  // Fixed-size kinds check their count exactly: 15 bytes are too few, and a 17th, like the third
  // item of a pair, is trailing text. Integer fields do not take doubles even when the number is
  // whole: 1e3 is 1000.0 and -0 is -0.0 to the reader, so both have the wrong type for a u64.
  const Case cases[] = {
      {R"("of":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14],"done":5)",
       "invalid length 15, expected an array of length 16"},
      {R"("of":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"done":5)", "trailing characters"},
      {R"("of":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,256],"done":5)",
       "invalid value: integer `256`, expected u8"},
      {R"("of":"000102030405060708090a0b0c0d0e0f","done":5)",
       "invalid type: string \"000102030405060708090a0b0c0d0e0f\", expected an array of length 16"},
      {R"("of":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"done":-0)",
       "invalid type: floating point `-0.0`, expected u64"},
      {R"("of":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"done":1e3)",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"("of":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"done":1,"mtime_ns":9223372036854775808)",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"("of":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"done":1,"level":-3)",
       "invalid value: integer `-3`, expected u8"},
      {R"("of":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"done":1,"seconds":null)",
       "invalid type: null, expected f64"},
      {R"("of":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"done":1,"largest":[["a"]])",
       "invalid length 1, expected a tuple of size 2"},
      {R"("of":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"done":1,"largest":[["a",1,2]])",
       "trailing characters"},
      {R"("of":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"done":1,"largest":{"a":1})",
       "invalid type: map, expected a sequence"},
      {R"("of":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0])", "missing field `done`"},
  };
  for (const Case& c : cases) {
    // Doubled braces stand for literal ones, so this puts the members between { and }.
    std::string text = fmt::format("{{{}}}", c.members);
    auto r = deserialize_json<Tally>(text);
    ASSERT_FALSE(r) << text;
    std::string message = r.error().message();
    // The position is cut off so that the table can leave out the columns.
    EXPECT_EQ(message.substr(0, message.find(" at line ")), c.message) << text;
  }
  // The same 17 bytes from a value give a length error, since the whole array is known there.
  auto seventeen = deserialize_value<Tally>(
      parse(R"({"of":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"done":5})").value());
  ASSERT_FALSE(seventeen);
  EXPECT_EQ(seventeen.error().message(), "invalid length 17, expected fewer elements in array");
}

// JSON has no infinity, so the double becomes null and the write succeeds. Such a record does not
// read back, because seconds is not optional.
TEST(JsonRecord, NonFiniteDoublesAreWrittenAsNull) {
  Tally t;
  t.seconds = std::numeric_limits<double>::infinity();
  std::string text = serialize_json(t).value();
  EXPECT_NE(text.find(R"("seconds":null)"), std::string::npos);
  EXPECT_TRUE(serialize_value(t).value()["seconds"].is_null());
  // No reader takes null for an f64.
  EXPECT_FALSE(deserialize_json<Tally>(text));
}

TEST(JsonRecord, OwnKindsAndChecksFromValues) {
  // Reading is looser than writing: "7:5" is 7 * 60 + 5 = 425 and a plus sign is allowed, but the
  // times are written back with two digits on each side.
  EXPECT_EQ(deserialize_value<Window>(parse(R"({"start":"7:5","end":"+22:00"})").value()).value(),
            (Window{425, 1320}));
  EXPECT_EQ(serialize_json(Window{425, 1320}).value(), R"({"start":"07:05","end":"22:00"})");
  struct Case {
    const char* text;
    const char* message;
  };
  // A leading space, a missing hour and a minute of 60 are each refused, and the message quotes
  // the text as given. The first row has two good times and fails the check of the window as a
  // whole.
  const Case cases[] = {
      {R"({"start":"22:00","end":"22:00"})", "quiet hours need a different start and end"},
      {R"({"start":"7:60","end":"8:00"})", "7:60 isn't a time of day. Write it like 22:00"},
      {R"({"start":" 7:00","end":"8:00"})", " 7:00 isn't a time of day. Write it like 22:00"},
      {R"({"start":":30","end":"8:00"})", ":30 isn't a time of day. Write it like 22:00"},
      {R"({"start":7,"end":"8:00"})", "invalid type: integer `7`, expected a string"},
      {R"(["07:00"])", "invalid length 1, expected struct Window with 2 elements"},
  };
  for (const Case& c : cases) {
    auto r = deserialize_value<Window>(parse(c.text).value());
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(JsonRecord, PathsThatAreNotUtf8CannotBeWritten) {
  Settings s = full_settings();
  // The byte ff cannot occur in UTF-8. A path changed on the way would name another file, so
  // writing fails in text, pretty text and value alike.
  s.sources.push_back(std::filesystem::path("/bad\xff"));
  for (auto r : {serialize_json(s), serialize_json_pretty(s)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_TRUE(r.error().is<JsonError>());
  }
  auto v = serialize_value(s);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "path contains invalid UTF-8 characters");
  // A text field cannot fail: bytes that are not UTF-8 become U+FFFD.
  s = full_settings();
  s.host = "bad\xff";
  EXPECT_NE(serialize_json(s).value().find("\"host\":\"bad\xef\xbf\xbd\""), std::string::npos);
}

// Returns the field's place in the declaration. A name that is not found gives the number of
// fields, so callers must compare the result with that count: 12 means not found for Settings, and
// 0 already does for the record without fields.
TEST(JsonRecord, FieldIndex) {
  EXPECT_EQ(field_index<Settings>("store"), 0u);
  EXPECT_EQ(field_index<Settings>("host"), 1u);
  EXPECT_EQ(field_index<Settings>("moving_in"), 11u);
  EXPECT_EQ(field_index<Settings>("Host"), 12u);  // case counts
  EXPECT_EQ(field_index<Settings>(""), 12u);
  EXPECT_EQ(field_index<Nothing>("x"), 0u);
}

// ---- Internally tagged enums ----

TEST(JsonTaggedEnum, WrittenTagFirstAndValueSorted) {
  // Text puts the tag before the variant's own fields. In a value the tag is a key like the others
  // and sorts among them, here after "path", so a reader cannot count on meeting it first.
  Store local = LocalStore{"/Volumes/B", false};
  EXPECT_EQ(serialize_json(local).value(), R"({"type":"local","path":"/Volumes/B","discard_data":false})");
  EXPECT_EQ(write_compact(serialize_value(local).value()),
            R"({"discard_data":false,"path":"/Volumes/B","type":"local"})");
  Store s3 = S3Store{Bucket{"e", "b", ""}, std::nullopt};
  EXPECT_EQ(serialize_json(s3).value(),
            R"({"type":"s3","hot":{"endpoint":"e","bucket":"b","prefix":""},"cold":null})");
  Store cloud = CloudStore{"https://api", "tok"};
  EXPECT_EQ(serialize_json_pretty(cloud).value(),
            "{\n  \"type\": \"cloud\",\n  \"api\": \"https://api\",\n  \"device_token\": \"tok\"\n}");
  // The round trip from a value covers the case where the tag comes after the fields it decides
  // about.
  for (const Store& s : {local, s3, cloud}) {
    EXPECT_EQ(deserialize_json<Store>(serialize_json(s).value()).value(), s);
    EXPECT_EQ(deserialize_value<Store>(serialize_value(s).value()).value(), s);
  }
}

TEST(JsonTaggedEnum, Reading) {
  Store local = LocalStore{"/a", false};
  // The path arrives before the tag says which variant it belongs to, so members met early must be
  // held until the type is known.
  EXPECT_EQ(deserialize_json<Store>(R"({"path":"/a","type":"local"})").value(), local);
  EXPECT_EQ(deserialize_json<Store>(R"({"path":"/a","x":[1],"type":"local","y":{}})").value(), local);
  // In the array form the tag is the first item and the variant's fields follow by position. Here
  // discard_data is left to its default.
  EXPECT_EQ(deserialize_json<Store>(R"(["local","/a"])").value(), local);
  EXPECT_EQ(deserialize_json<Store>(R"(["local","/a",true])").value(), (Store{LocalStore{"/a", true}}));
  EXPECT_EQ(deserialize_json<Store>(R"(["s3",["e","b"],null])").value(),
            (Store{S3Store{Bucket{"e", "b", ""}, std::nullopt}}));
  EXPECT_EQ(deserialize_value<Store>(parse(R"(["local","/a"])").value()).value(), local);
  EXPECT_EQ(deserialize_json<Store>(R"({"type":"s3","hot":{"endpoint":"e","bucket":"b"}})").value(),
            (Store{S3Store{Bucket{"e", "b", ""}, std::nullopt}}));

  struct Case {
    const char* text;
    const char* message;
  };
  // Lengths in the array form leave out the tag: ["local"] has length 0, and ["local","/a",true,5]
  // has length 3 for 2 fields. The tag obeys the rules of a field, so it can be missing, repeated
  // or of the wrong type, and an unknown one is reported at the end of its string.
  const Case cases[] = {
      {R"({"path":"/a"})", "missing field `type` at line 1 column 13"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":3,"path":"/a"})", "invalid type: integer `3`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"([3])", "invalid type: integer `3`, expected variant identifier at line 1 column 2"},
      {R"({"type":"ftp","path":"/a"})",
       "unknown variant `ftp`, expected one of `local`, `s3`, `cloud` at line 1 column 13"},
      {R"({"type":"local","type":"local","path":"/a"})", "duplicate field `type` at line 1 column 22"},
      {R"({"type":"local"})", "missing field `path` at line 1 column 16"},
      {R"({"type":"local","path":3})", "invalid type: integer `3`, expected path string at line 1 column 24"},
      {R"({"type":"local","path":"/a","path":"/b"})", "duplicate field `path` at line 1 column 34"},
      {R"(["local"])", "invalid length 0, expected struct variant Store::Local with 2 elements at line 1 column 9"},
      {R"(["s3",{"endpoint":"e","bucket":"b"}])",
       "invalid length 1, expected struct variant Store::S3 with 2 elements at line 1 column 36"},
      {R"(["local","/a",true,5])", "invalid length 3, expected 2 elements in sequence at line 1 column 20"},
      {R"(["cloud","a","t",1])", "invalid length 3, expected 2 elements in sequence at line 1 column 18"},
      {R"("local")", "invalid type: string \"local\", expected internally tagged enum Store at line 1 column 7"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Store at line 1 column 1"},
      {R"({"type":"local","path":"/a",})", "trailing comma at line 1 column 29"},
  };
  for (const Case& c : cases) {
    auto r = deserialize_json<Store>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  // From values the texts are the same with no position after them.
  const Case value_cases[] = {
      {R"({"path":"/a"})", "missing field `type`"},
      {R"({"type":"ftp"})", "unknown variant `ftp`, expected one of `local`, `s3`, `cloud`"},
      {R"(["local","/a",true,5])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["cloud","a"])", "invalid length 1, expected struct variant Store::Cloud with 2 elements"},
      {R"({"type":"cloud","api":"a"})", "missing field `device_token`"},
  };
  for (const Case& c : value_cases) {
    auto r = deserialize_value<Store>(parse(c.text).value());
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

// ---- Externally tagged enums ----

TEST(JsonExternalEnum, Forms) {
  // A variant with fields is written as an object with one member, named after the variant. The
  // one without fields is written as a bare string.
  Outcome done = Done{3, 4096, 0};
  EXPECT_EQ(serialize_json(done).value(), R"({"Done":{"files":3,"bytes":4096,"not_whole":0}})");
  EXPECT_EQ(write_compact(serialize_value(done).value()), R"({"Done":{"bytes":4096,"files":3,"not_whole":0}})");
  Outcome waiting = Waiting{1, 2};
  EXPECT_EQ(serialize_json(waiting).value(), R"({"Waiting":{"packs_pending":1,"packs_total":2}})");
  Outcome gone = Gone{};
  EXPECT_EQ(serialize_json(gone).value(), R"("Gone")");
  for (const Outcome& o : {done, waiting, gone}) {
    EXPECT_EQ(deserialize_value<Outcome>(serialize_value(o).value()).value(), o);
    EXPECT_EQ(deserialize_json<Outcome>(serialize_json(o).value()).value(), o);
  }
  EXPECT_EQ(deserialize_value<Outcome>(parse(R"({"Done":{"files":1,"bytes":2}})").value()).value(),
            (Outcome{Done{1, 2, 0}}));
  // A variant without fields may also be given as a member holding null.
  EXPECT_EQ(deserialize_value<Outcome>(parse(R"({"Gone":null})").value()).value(), gone);
}

TEST(JsonExternalEnum, ReadingFailures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The object must have exactly one key, and this is checked ahead of the name: "Zzz" beside
  // "Done" gives the single-key error, while "Nope" on its own is an unknown variant. A variant
  // with fields takes neither a bare string nor an array.
  const Case cases[] = {
      {R"("Done")", "invalid type: unit variant, expected struct variant"},
      {R"("Nope")", "unknown variant `Nope`, expected one of `Done`, `Waiting`, `Gone`"},
      {R"({"Nope":{}})", "unknown variant `Nope`, expected one of `Done`, `Waiting`, `Gone`"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"Done":{"files":1,"bytes":2},"Waiting":{"packs_pending":1,"packs_total":2}})",
       "invalid value: map, expected map with a single key"},
      {R"({"Zzz":1,"Done":{}})", "invalid value: map, expected map with a single key"},
      {R"({"Done":[1,2]})", "invalid type: sequence, expected struct variant"},
      {R"({"Done":5})", "invalid type: integer `5`, expected struct variant"},
      {R"({"Done":{"files":1}})", "missing field `bytes`"},
      {R"({"Gone":1})", "invalid type: integer `1`, expected unit"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"[1]", "invalid type: sequence, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) {
    auto r = deserialize_value<Outcome>(parse(c.text).value());
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    // Text reads the same way, with the position added.
    auto t = deserialize_json<Outcome>(c.text);
    ASSERT_FALSE(t) << c.text;
    // The text error must begin with the whole value error; what follows it is the position.
    EXPECT_EQ(t.error().message().substr(0, r.error().message().size()), r.error().message());
    EXPECT_NE(t.error().message().find(" at line 1 column "), std::string::npos);
  }
}

TEST(JsonUnitEnum, Forms) {
  // The sizes are given with "b" first and written with "a" first, because the map sorts its keys.
  Pack p{Tier::Cold, {{"b", 2}, {"a", 1}}};
  EXPECT_EQ(serialize_json(p).value(), R"({"tier":"cold","sizes":{"a":1,"b":2}})");
  // Keys of a map are data, not fields, so a repeat is no error and the last value counts: "b"
  // ends as 2.
  EXPECT_EQ(deserialize_json<Pack>(R"({"tier":"cold","sizes":{"b":3,"a":1,"b":2}})").value(), p);
  EXPECT_EQ(deserialize_json<Pack>(R"({"tier":{"cold":null},"sizes":{"a":1,"b":2}})").value(), p);
  auto r = deserialize_json<Pack>(R"({"tier":"warm"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "unknown variant `warm`, expected one of `meta`, `hot`, `cold` at line 1 column 14");
  auto bad_map = deserialize_value<Pack>(parse(R"({"tier":"meta","sizes":{"a":-1}})").value());
  ASSERT_FALSE(bad_map);
  EXPECT_EQ(bad_map.error().message(), "invalid value: integer `-1`, expected u64");
  // A number outside the declared variants has no name to write, so the write fails instead of
  // putting out something no reader would take.
  auto bad_write = serialize_json(Pack{static_cast<Tier>(9), {}});
  ASSERT_FALSE(bad_write);
  EXPECT_EQ(bad_write.error().message(), "Tier has no variant numbered 9");
}

TEST(JsonRecord, ListsOfRecords) {
  std::vector<Drive> drives = {{"a", true}, {"b", false}};
  EXPECT_EQ(serialize_json(drives).value(), R"([{"id":"a","back_up":true},{"id":"b","back_up":false}])");
  // Each item chooses its own form, so an object and an array can stand side by side in one list.
  EXPECT_EQ(deserialize_json<std::vector<Drive>>(R"([{"id":"a","back_up":true},["b",false]])").value(),
            drives);
  EXPECT_EQ(serialize_json(std::vector<Drive>{}).value(), "[]");
  auto bad = deserialize_json<std::vector<Drive>>(R"([{"id":"a","back_up":true},{"id":"b"}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "missing field `back_up` at line 1 column 37");
}

// Lenient fields: a value of the type asked for is taken, any other reads as
// absent (never a failure), a repeated key keeps its last value, and strict
// fields beside them still refuse a repeat. What a peer's optional keys rely
// on: a mistyped one means "not given".
struct Loose {
  std::optional<std::string> name;
  std::optional<uint64_t> limit;
  bool full = false;
  std::optional<uint64_t> seq;
  bool operator==(const Loose&) const = default;

  static constexpr auto json_form() {
    // The lenient kind wraps the optional or plain kind it relaxes. The plain seq field has no
    // such wrapper and serves as the strict one to compare with.
    return record<Loose>("Loose", field<Lenient<Optional<Text>>>("name", &Loose::name, defaulted),
                         field<Lenient<Optional<U64>>>("limit", &Loose::limit, defaulted),
                         field<Lenient<Bool>>("full", &Loose::full, defaulted),
                         field("seq", &Loose::seq, none));
  }
};

TEST(JsonRecord, LenientFieldsReadAMistypedValueAsAbsent) {
  struct Case {
    std::string_view text;
    Loose want;
  };
  // Nothing is converted: the string "5" does not become a limit of 5. In the eighth row the
  // mistyped repeat counts as the last value, so it clears the name "a" read before it instead of
  // leaving it.
  const Case cases[] = {
      {R"({"name":"a","limit":5,"full":true})", {"a", 5, true, {}}},
      {R"({"name":7,"limit":"5","full":"yes"})", {}},
      {R"({"limit":-1})", {}},
      {R"({"limit":2.5})", {}},
      {R"({"limit":null,"name":null,"full":null})", {}},
      {R"({"name":{"deep":[1]},"limit":[5]})", {}},
      {R"({"name":"a","name":"b"})", {"b", {}, false, {}}},
      {R"({"name":"a","name":3})", {}},
      {R"({"full":true,"full":false})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Loose> read = deserialize_json<Loose>(c.text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, c.want);
    // The parsed value has already kept the last of the repeated keys, so both ways must come to
    // the same record.
    Value value = parse(c.text).value();
    EXPECT_EQ(deserialize_value<Loose>(std::move(value)).value(), c.want);
  }
  // The strict field beside them keeps its rules.
  Result<Loose> twice = deserialize_json<Loose>(R"({"seq":1,"seq":2})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "duplicate field `seq` at line 1 column 14");
  EXPECT_FALSE(deserialize_json<Loose>(R"({"seq":"1"})"));
  // Written as the kind it wraps.
  EXPECT_EQ(serialize_json(Loose{"a", std::nullopt, true, 3}).value(),
            R"({"name":"a","limit":null,"full":true,"seq":3})");
}

// A record whose writer may know less: with `waiting` set it is written in
// its short form, its omit_short fields left out, null or not.
struct Shown {
  std::optional<uint64_t> last;
  std::optional<std::string> note;
  uint64_t pid = 0;
  std::optional<bool> waiting;
  bool operator==(const Shown&) const = default;

  static constexpr auto json_form() {
    // The marks differ: omit_short drops a field in the short form only, omit_none drops waiting
    // when it has no value, and note carries no mark and is written in both forms, as null if
    // empty.
    return record<Shown>("Shown", lenient("last", &Shown::last, omit_short),
                         lenient("note", &Shown::note), lenient("pid", &Shown::pid, omit_short),
                         lenient("waiting", &Shown::waiting, omit_none))
        .short_when([](const Shown& s) { return s.waiting.has_value(); });
  }
};

TEST(JsonRecord, AShortFormLeavesOutItsFieldsInEveryForm) {
  struct Case {
    Shown shown;
    std::string_view text;
  };
  // The field names happen to be declared in byte order, so one expected text fits both the direct
  // form and the sorted one written from a value.
  const Case cases[] = {
      {{std::nullopt, std::nullopt, 0, std::nullopt}, R"({"last":null,"note":null,"pid":0})"},
      {{5, "n", 7, std::nullopt}, R"({"last":5,"note":"n","pid":7})"},
      {{5, "n", 7, false}, R"({"note":"n","waiting":false})"},
      {{std::nullopt, std::nullopt, 0, true}, R"({"note":null,"waiting":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(serialize_json(c.shown).value(), c.text);
    EXPECT_EQ(write_compact(serialize_value(c.shown).value()), c.text);
    EXPECT_EQ(parse(serialize_json_pretty(c.shown).value()).value(), parse(c.text).value());
    // What was written reads back to a record that writes the same.
    EXPECT_EQ(serialize_json(deserialize_json<Shown>(c.text).value()).value(), c.text);
  }
}

// A list whose items read leniently keeps an item that doesn't read, as an
// empty one, where a plain lenient list drops the whole list.
struct Tagged {
  std::string id;
  std::string name;
  bool operator==(const Tagged&) const = default;
  static constexpr auto json_form() {
    // Both fields are required, so an item lacking either one fails as a whole.
    return record<Tagged>("Tagged", field("id", &Tagged::id, required),
                          field("name", &Tagged::name, required));
  }
};
struct TagLists {
  std::vector<Tagged> items;
  std::vector<Tagged> whole;
  bool operator==(const TagLists&) const = default;
  static constexpr auto json_form() {
    // The same bad input goes into both lists, which shows the two kinds side by side.
    return record<TagLists>("TagLists", lenient_items("items", &TagLists::items),
                            lenient("whole", &TagLists::whole));
  }
};

TEST(JsonRecord, LenientItemsKeepTheListsLength) {
  // The second item has a good id but a mistyped name, and it becomes wholly empty rather than
  // keeping "b". The number 5 becomes an empty item too, so the list keeps its three places and
  // later items their positions.
  const std::vector<Tagged> broken{{"a", "b"}, {}, {}};
  struct Case {
    std::string_view text;
    TagLists want;
  };
  // In the first row the same three items leave "whole" empty. Leniency per item does not help
  // when the member is not a list at all: "items" given as a string reads as an empty list.
  const Case cases[] = {
      {R"({"items":[{"id":"a","name":"b"},{"id":"b","name":3},5],)"
       R"("whole":[{"id":"a","name":"b"},{"id":"b","name":3},5]})",
       {broken, {}}},
      {R"({"items":"x","whole":[{"id":"a","name":"b"}]})", {{}, {{"a", "b"}}}},
      {R"({})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(deserialize_json<TagLists>(c.text).value(), c.want);
    EXPECT_EQ(deserialize_value<TagLists>(parse(c.text).value()).value(), c.want);
  }
}

}  // namespace
}  // namespace ferrolune::json::testing
