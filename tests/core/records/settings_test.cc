/*
 * Pins the JSON form of the settings records: the exact text they are written as, the shapes they
 * are read from, and the wording and position of refusals. Texts take two routes, straight into a
 * record or first into a generic value, and the results are compared with hand-written strings.
 * The routes differ: a value hands out its keys in byte order, its errors carry no position, and
 * it keeps the last of two repeated keys where the direct reader refuses. `full_config`, its two
 * expected texts and `expect_refused` are shared, so a change to the members has to reach those
 * texts too.
 */
#include "core/records/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error_kinds.h"

namespace ferrolune::config {
namespace {

using json::deserialize_json;
using json::deserialize_value;
using json::parse;
using json::serialize_json;
using json::serialize_json_pretty;
using json::serialize_value;

// Only the name and the prefix vary, so the two buckets of a sample differ just there. The `/` and
// `+` in the secret stand unescaped in the expected texts; a writer that turned `/` into `\/`
// would fail.
S3Config bucket(std::string name, std::string prefix) {
  return S3Config{"https://s3.eu-central-1.example.com",
                  "eu-central-1",
                  std::move(name),
                  "AKIAEXAMPLE",
                  "se/cret+key",
                  std::move(prefix)};
}

// Every member set, none at its default.
Config full_config() {
  Config c;
  c.store = S3Store{bucket("hot", ""), bucket("cold", "mac/")};
  // The double quotes must come out as `\"`, the apostrophe unchanged.
  c.host = "Anna's \"Mac\"";
  c.sources = {"/home/anna/Documents", "/home/anna/Pictures \xc3\xa9t\xc3\xa9"};
  c.only_sources = true;
  c.excluded = {"/home/anna/Documents/tmp"};
  c.included = {"/home/anna/Documents/tmp/keep"};
  c.rules_off = {"node_modules", "caches"};
  c.upload_limit_mbps = 40;
  // A missing `auto_throttle` reads as true, so only false shows that the member is really written
  // and read. The same holds for `words_confirmed` below.
  c.auto_throttle = false;
  c.threads = 8;
  c.keep_forever = true;
  c.words_confirmed = false;
  // Times are minutes since midnight: 22 * 60 = 1320 is written as "22:00" and 7 * 60 + 5 = 425 as
  // "07:05". The start may be later than the end, as here where the window runs past midnight;
  // only an equal pair is refused.
  c.quiet_hours = Window{{22 * 60}, {7 * 60 + 5}};
  c.blocked_networks = {BlockedNetwork{"wifi:4f2a", "Train Wi-Fi"}};
  c.drives = {DriveChoice{"7C1A4E2B-0000-4000-8000-1234567890AB", true},
              DriveChoice{"vol-2", false}};
  // Left out of the text while false, as the least config below shows, so it has to be true to
  // appear at all.
  c.moving_in = true;
  return c;
}

// Adjacent raw strings join with nothing between them. The members stand in declared order, and
// the empty prefix is still written.
const char kS3Hot[] =
    R"({"endpoint":"https://s3.eu-central-1.example.com","region":"eu-central-1","bucket":"hot",)"
    R"("access_key":"AKIAEXAMPLE","secret_key":"se/cret+key","prefix":""})";
const char kS3Cold[] =
    R"({"endpoint":"https://s3.eu-central-1.example.com","region":"eu-central-1","bucket":"cold",)"
    R"("access_key":"AKIAEXAMPLE","secret_key":"se/cret+key","prefix":"mac/"})";

// Members in declared order, with no space between tokens. A new member has to be inserted at its
// declared place here and in `kFullPretty`, not at the end.
std::string full_compact() {
  return std::string(R"({"store":{"type":"s3","hot":)") + kS3Hot + R"(,"cold":)" + kS3Cold +
         R"(},"host":"Anna's \"Mac\"",)"
         R"("sources":["/home/anna/Documents","/home/anna/Pictures été"],"only_sources":true,)"
         R"("excluded":["/home/anna/Documents/tmp"],"included":["/home/anna/Documents/tmp/keep"],)"
         R"("rules_off":["node_modules","caches"],"upload_limit_mbps":40,"auto_throttle":false,)"
         R"("threads":8,"keep_forever":true,"words_confirmed":false,)"
         R"("quiet_hours":{"start":"22:00","end":"07:05"},)"
         R"("blocked_networks":[{"id":"wifi:4f2a","name":"Train Wi-Fi"}],)"
         R"("drives":[{"id":"7C1A4E2B-0000-4000-8000-1234567890AB","back_up":true},)"
         R"({"id":"vol-2","back_up":false}],"moving_in":true})";
}

// Two spaces per level, one list entry per line and no newline after the last brace. The string is
// raw, so its line breaks and indentation are part of the comparison and reformatting it breaks
// the test.
const char kFullPretty[] = R"({
  "store": {
    "type": "s3",
    "hot": {
      "endpoint": "https://s3.eu-central-1.example.com",
      "region": "eu-central-1",
      "bucket": "hot",
      "access_key": "AKIAEXAMPLE",
      "secret_key": "se/cret+key",
      "prefix": ""
    },
    "cold": {
      "endpoint": "https://s3.eu-central-1.example.com",
      "region": "eu-central-1",
      "bucket": "cold",
      "access_key": "AKIAEXAMPLE",
      "secret_key": "se/cret+key",
      "prefix": "mac/"
    }
  },
  "host": "Anna's \"Mac\"",
  "sources": [
    "/home/anna/Documents",
    "/home/anna/Pictures été"
  ],
  "only_sources": true,
  "excluded": [
    "/home/anna/Documents/tmp"
  ],
  "included": [
    "/home/anna/Documents/tmp/keep"
  ],
  "rules_off": [
    "node_modules",
    "caches"
  ],
  "upload_limit_mbps": 40,
  "auto_throttle": false,
  "threads": 8,
  "keep_forever": true,
  "words_confirmed": false,
  "quiet_hours": {
    "start": "22:00",
    "end": "07:05"
  },
  "blocked_networks": [
    {
      "id": "wifi:4f2a",
      "name": "Train Wi-Fi"
    }
  ],
  "drives": [
    {
      "id": "7C1A4E2B-0000-4000-8000-1234567890AB",
      "back_up": true
    },
    {
      "id": "vol-2",
      "back_up": false
    }
  ],
  "moving_in": true
})";

// The settings file is pretty text and the accepted copy compact text: both
// must read back to the same settings and be written again byte for byte,
// or the guard would see a change where there is none.
TEST(Settings, FullConfigRoundTripsInEveryForm) {
  const Config c = full_config();

  std::string compact = serialize_json(c).value();
  // Checked against fixed text before reading back: a round trip alone would still pass if writer
  // and reader shared the same mistake, such as a misspelt key.
  EXPECT_EQ(compact, full_compact());
  Config from_compact = deserialize_json<Config>(compact).value();
  EXPECT_EQ(from_compact, c);
  EXPECT_EQ(serialize_json(from_compact).value(), compact);

  std::string pretty = serialize_json_pretty(c).value();
  EXPECT_EQ(pretty, kFullPretty);
  Config from_pretty = deserialize_json<Config>(pretty).value();
  EXPECT_EQ(from_pretty, c);
  EXPECT_EQ(serialize_json_pretty(from_pretty).value(), pretty);
  // The loader's way: the file parsed into a value first.
  EXPECT_EQ(deserialize_value<Config>(parse(pretty).value()).value(), c);

  json::Value value = serialize_value(c).value();
  // Taken before `value` is moved from below, because the last check needs it again.
  std::string sorted = json::write_compact(value);
  // The first 64 bytes end inside the key `name`. They are enough to show byte order, with
  // `auto_throttle` in front where the texts begin with `store`.
  EXPECT_EQ(sorted.substr(0, 64),
            R"({"auto_throttle":false,"blocked_networks":[{"id":"wifi:4f2a","na)");
  Config from_value = deserialize_value<Config>(std::move(value)).value();
  EXPECT_EQ(from_value, c);
  // The order of the keys in the value must not carry over: a record read from sorted keys is
  // still written in declared order.
  EXPECT_EQ(serialize_json(from_value).value(), compact);
  EXPECT_EQ(json::write_compact(serialize_value(from_value).value()), sorted);
}

TEST(Settings, LeastConfigReadsDefaultsAndWritesAlwaysMembers) {
  // Just the members that have no default: `store`, `host` and `sources`, and within the local
  // store its `path`. Dropping one of them is a refusal, as the tables further down show.
  const char text[] =
      R"({"store":{"type":"local","path":"/Volumes/Backup"},"host":"h","sources":[]})";
  Config c = deserialize_json<Config>(text).value();
  EXPECT_EQ(c.store, StoreConfig(LocalStore{"/Volumes/Backup", false}));
  EXPECT_TRUE(c.auto_throttle);
  EXPECT_TRUE(c.words_confirmed);
  EXPECT_EQ(c.upload_limit_mbps, 0u);
  EXPECT_EQ(c.threads, std::nullopt);
  EXPECT_EQ(c.quiet_hours, std::nullopt);
  // One check for three flags: it fails if a single one of them reads as true.
  EXPECT_FALSE(c.only_sources || c.keep_forever || c.moving_in);
  EXPECT_TRUE(c.excluded.empty() && c.included.empty() && c.rules_off.empty() &&
              c.blocked_networks.empty() && c.drives.empty());
  // Eleven of the sixteen members are written even at their defaults, `threads` as null and the
  // empty `excluded` and `included` as `[]`. The other five, `rules_off`, `quiet_hours`,
  // `blocked_networks`, `drives` and `moving_in`, are left out while empty or false. Moving a
  // member from one group to the other changes the bytes of existing settings.
  EXPECT_EQ(
      serialize_json(c).value(),
      R"({"store":{"type":"local","path":"/Volumes/Backup","discard_data":false},"host":"h",)"
      R"("sources":[],"only_sources":false,"excluded":[],"included":[],"upload_limit_mbps":0,)"
      R"("auto_throttle":true,"threads":null,"keep_forever":false,"words_confirmed":true})");
  EXPECT_EQ(deserialize_value<Config>(parse(text).value()).value(), c);
  // null and absent read alike for the optional members.
  EXPECT_EQ(deserialize_json<Config>(
                R"({"store":{"type":"local","path":"/Volumes/Backup"},"host":"h","sources":[],)"
                R"("threads":null,"quiet_hours":null})")
                .value(),
            c);
}

// The guard compares stores as values, so their keys come in byte order;
// the texts keep the declared order with the tag first.
TEST(Settings, LocalStoreForms) {
  StoreConfig s = LocalStore{"/Volumes/Backup", true};
  json::Value v = serialize_value(s).value();
  // Byte order puts `discard_data` before `path` and the tag `type` last, although the tag leads
  // in the text form below.
  EXPECT_EQ(json::write_compact(v),
            R"({"discard_data":true,"path":"/Volumes/Backup","type":"local"})");
  EXPECT_EQ(serialize_json(s).value(),
            R"({"type":"local","path":"/Volumes/Backup","discard_data":true})");
  EXPECT_EQ(
      serialize_json_pretty(s).value(),
      "{\n  \"type\": \"local\",\n  \"path\": \"/Volumes/Backup\",\n  \"discard_data\": true\n}");
  // The value is moved into the reader, so this has to stay the last use of `v`.
  EXPECT_EQ(deserialize_value<StoreConfig>(std::move(v)).value(), s);
}

TEST(Settings, StoreForms) {
  struct Case {
    const char* text;
    StoreConfig store;
  };
  // In the array form the tag comes first and the members follow in declared order.
  // `["local","/p"]` may stop early because `discard_data` has a default, and the s3 array without
  // a cold bucket spells out null. In the object form both `prefix` and `cold` may be missing and
  // read as "" and no bucket.
  const Case cases[] = {
      // The tag may stand anywhere; unknown members are skipped.
      {R"({"path":"/p","x":[1],"type":"local"})", LocalStore{"/p", false}},
      {R"(["local","/p"])", LocalStore{"/p", false}},
      {R"(["local","/p",true])", LocalStore{"/p", true}},
      {R"({"type":"cloud","device_token":"t","api":"https://api.example"})",
       CloudStore{"https://api.example", "t"}},
      {R"(["cloud","https://api.example","t"])", CloudStore{"https://api.example", "t"}},
      {R"({"type":"s3","hot":{"endpoint":"e","region":"r","bucket":"b","access_key":"a",)"
       R"("secret_key":"s"}})",
       S3Store{S3Config{"e", "r", "b", "a", "s", ""}, std::nullopt}},
      {R"(["s3",["e","r","b","a","s","p"],null])",
       S3Store{S3Config{"e", "r", "b", "a", "s", "p"}, std::nullopt}},
  };
  for (const Case& c : cases) {
    auto read = deserialize_json<StoreConfig>(c.text);
    // Stops the test here on a refusal, since the next line dereferences `read`.
    ASSERT_TRUE(read) << c.text << ": " << read.error().message();
    EXPECT_EQ(*read, c.store) << c.text;
    // The same text by way of a value must give the same store, even though the keys then arrive
    // sorted and not as typed.
    EXPECT_EQ(deserialize_value<StoreConfig>(parse(c.text).value()).value(), c.store) << c.text;
  }
  // No cold bucket is written as null; an empty prefix as "".
  EXPECT_EQ(
      serialize_json(StoreConfig(S3Store{S3Config{"e", "r", "b", "a", "s", ""}, std::nullopt}))
          .value(),
      R"({"type":"s3","hot":{"endpoint":"e","region":"r","bucket":"b","access_key":"a",)"
      R"("secret_key":"s","prefix":""},"cold":null})");
}

struct Refused {
  // An owned string, because several tables build their texts by concatenation or formatting.
  std::string text;
  const char* message;  // from text, position included
};

// Checks one refusal on both routes. The message must match in full from text, and up to the
// position from a value. A text used here therefore needs a fault that both routes report first,
// although they may visit the members in different orders.
template <class R>
void expect_refused(const Refused& c) {
  auto r = deserialize_json<R>(c.text);
  // A failed ASSERT returns from this helper only, so the loop in the calling test goes on with
  // its next case.
  ASSERT_FALSE(r) << c.text;
  EXPECT_EQ(r.error().message(), c.message) << c.text;
  // The type of `r` depends on `R`, so `template` is needed for `is<` to be taken as a template
  // call and not as a comparison.
  EXPECT_TRUE(r.error().template is<json::JsonError>());
  // From a value: the same text without the position.
  if (auto v = parse(c.text)) {
    std::string want = c.message;
    want = want.substr(0, want.rfind(" at line "));
    auto from_value = deserialize_value<R>(std::move(*v));
    ASSERT_FALSE(from_value) << c.text;
    EXPECT_EQ(from_value.error().message(), want) << c.text;
  }
}

TEST(Settings, StoreRefusals) {
  // Columns count from 1 and name the last byte read when the fault was found. `{"path":"/p"}` has
  // 13 bytes and lacks its tag only once the closing brace is reached, hence column 13, while the
  // bad tag `3` is caught at once in column 9. Lengths of tagged arrays leave out the tag:
  // `["local"]` has length 0 and `["cloud","a","t","x"]` length 3. Tag names are case-sensitive,
  // so `Local` is unknown.
  const Refused cases[] = {
      {R"({"path":"/p"})", "missing field `type` at line 1 column 13"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":3,"path":"/p"})",
       "invalid type: integer `3`, expected variant identifier at line 1 column 9"},
      {R"({"type":"disk","path":"/p"})",
       "unknown variant `disk`, expected one of `local`, `s3`, `cloud` at line 1 column 14"},
      {R"({"type":"Local","path":"/p"})",
       "unknown variant `Local`, expected one of `local`, `s3`, `cloud` at line 1 column 15"},
      {R"("local")",
       "invalid type: string \"local\", expected internally tagged enum StoreConfig at line 1 "
       "column 7"},
      {R"({"type":"local"})", "missing field `path` at line 1 column 16"},
      {R"({"type":"local","path":5})",
       "invalid type: integer `5`, expected path string at line 1 column 24"},
      {R"({"type":"cloud","api":"a"})", "missing field `device_token` at line 1 column 26"},
      {R"({"type":"s3","hot":"b"})",
       "invalid type: string \"b\", expected struct S3Config at line 1 column 22"},
      {R"({"type":"s3","hot":{"endpoint":"e","region":"r","bucket":"b","access_key":"a"}})",
       "missing field `secret_key` at line 1 column 78"},
      {R"(["local"])",
       "invalid length 0, expected struct variant StoreConfig::Local with 2 elements at line 1 "
       "column 9"},
      // A short s3 array: `cold` has no declared default.
      {R"(["s3",["e","r","b","a","s"]])",
       "invalid length 1, expected struct variant StoreConfig::S3 with 2 elements at line 1 column "
       "28"},
      {R"(["s3",["e","r","b","a"],null])",
       "invalid length 4, expected struct S3Config with 6 elements at line 1 column 23"},
      {R"(["cloud","a","t","x"])",
       "invalid length 3, expected 2 elements in sequence at line 1 column 20"},
  };
  for (const Refused& c : cases) expect_refused<StoreConfig>(c);
}

// Left without its closing brace on purpose: a case appends a comma, one more member and the
// brace. It is 65 bytes long, so the appended comma is column 66. Changing this text shifts the
// columns expected by the cases built on it.
const std::string kBase = R"({"store":{"type":"local","path":"/p"},"host":"h","sources":["/a"])";

TEST(Settings, ConfigRefusals) {
  // `b + ...` makes a new string for a case and leaves `b` as it was, so the cases don't build on
  // each other.
  const std::string b = kBase;
  // A number of the right kind but out of range is an "invalid value" (`-1`), one of the wrong
  // kind an "invalid type" (`2.5`). Null is accepted for the optional members but not for a list
  // such as `included`. Quiet hours are compared as minutes, not as text: "22:00" and "+22:0" are
  // both 1320 and so refused as equal. In the 24:00 case both times are bad in the same way,
  // because a value yields `end` before `start` and the message must match on both routes.
  const Refused cases[] = {
      {"[" + std::string(R"({"type":"local","path":"/p"})") + "]",
       "invalid length 1, expected struct Config with 16 elements at line 1 column 30"},
      {R"("settings")",
       "invalid type: string \"settings\", expected struct Config at line 1 column 10"},
      {R"({"host":"h","sources":[]})", "missing field `store` at line 1 column 25"},
      {R"({"store":{"type":"local","path":"/p"},"host":"h"})",
       "missing field `sources` at line 1 column 49"},
      {b + R"(,"threads":-1})", "invalid value: integer `-1`, expected usize at line 1 column 78"},
      {b + R"(,"threads":2.5})",
       "invalid type: floating point `2.5`, expected usize at line 1 column 79"},
      {b + R"(,"included":null})", "invalid type: null, expected a sequence at line 1 column 81"},
      {b + R"(,"included":[7]})",
       "invalid type: integer `7`, expected path string at line 1 column 79"},
      {b + R"(,"rules_off":[true]})",
       "invalid type: boolean `true`, expected a string at line 1 column 83"},
      {b + R"(,"keep_forever":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 86"},
      {b + R"(,"words_confirmed":0})",
       "invalid type: integer `0`, expected a boolean at line 1 column 85"},
      {b + R"(,"upload_limit_mbps":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 88"},
      {b + R"(,"quiet_hours":"22:00"})",
       "invalid type: string \"22:00\", expected struct Window at line 1 column 87"},
      {b + R"(,"quiet_hours":{"start":"22:00","end":"22:00"}})",
       "quiet hours need a different start and end. To turn them off, use `ferrolune quiet-hours "
       "off` at line 1 column 111"},
      {b + R"(,"quiet_hours":["22:00","+22:0"]})",
       "quiet hours need a different start and end. To turn them off, use `ferrolune quiet-hours "
       "off` at line 1 column 97"},
      // The first error wins: a bad start before an equal pair.
      {b + R"(,"quiet_hours":{"start":"24:00","end":"24:00"}})",
       "24:00 isn't a time of day. Write it like 22:00 at line 1 column 96"},
      {b + R"(,"quiet_hours":{"start":"7:00"}})", "missing field `end` at line 1 column 96"},
      {b + R"(,"quiet_hours":["7:00"]})",
       "invalid length 1, expected struct Window with 2 elements at line 1 column 88"},
      {b + R"(,"blocked_networks":[{"id":"n"}]})", "missing field `name` at line 1 column 96"},
      {b + R"(,"blocked_networks":{"id":"n","name":"m"}})",
       "invalid type: map, expected a sequence at line 1 column 85"},
      {b + R"(,"drives":[{"id":"d"}]})", "missing field `back_up` at line 1 column 86"},
      {b + R"(,"drives":[["d"]]})",
       "invalid length 1, expected struct DriveChoice with 2 elements at line 1 column 81"},
  };
  for (const Refused& c : cases) expect_refused<Config>(c);
}

TEST(Settings, ConfigFromArrayAndValueOrder) {
  // The required fields by position, and nothing more: the rest defaults.
  Config c = deserialize_json<Config>(R"([["local","/p"],"h",["/a"]])").value();
  // Three elements are enough because `store`, `host` and `sources` come first in declared order.
  // A single element is refused as too short in the table above.
  EXPECT_EQ(c.host, "h");
  EXPECT_TRUE(c.auto_throttle && c.words_confirmed);
  // From a value, members are visited in byte order of their keys, so of
  // two wrong members the one whose key sorts first is reported.
  auto r = deserialize_value<Config>(
      parse(kBase + R"(,"threads":"many","auto_throttle":"no"})").value());
  // `threads` stands first in the text, yet the complaint is about `auto_throttle`, which sorts
  // before it.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid type: string \"no\", expected a boolean");
  // A repeated key parsed into a value: the last one stays.
  EXPECT_EQ(deserialize_value<Config>(parse(kBase + R"(,"host":"g"})").value()).value().host, "g");
  // Read directly, the same text is refused as soon as the second key ends. That is column 72: the
  // 65 bytes of `kBase`, the comma and the six bytes of `"host"`.
  auto dup = deserialize_json<Config>(kBase + R"(,"host":"g"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "duplicate field `host` at line 1 column 72");
}

TEST(Settings, SmallRecords) {
  // Extra members are read and dropped.
  EXPECT_EQ(deserialize_json<BlockedNetwork>(R"({"name":"Cafe","id":"n1","seen":3})").value(),
            (BlockedNetwork{"n1", "Cafe"}));
  // `id` comes before `name` here both by declaration and by byte order, so this text doesn't tell
  // the two apart.
  EXPECT_EQ(json::write_compact(serialize_value(BlockedNetwork{"n1", "Cafe"}).value()),
            R"({"id":"n1","name":"Cafe"})");
  EXPECT_EQ(deserialize_json<DriveChoice>(R"(["d",false])").value(), (DriveChoice{"d", false}));

  const S3Config hot{"e", "r", "b", "a", "s", ""};
  // Five elements for a record of six: the missing last one is `prefix`, which reads as "".
  const char hot_text[] = R"(["e","r","b","a","s"])";
  struct Case {
    std::string text;
    S3File file;
  };
  // `fmt::format` turns `{{` and `}}` into single braces, and `{0}` puts the same bucket in twice.
  // `cold` may be missing from the object form, while the array form has to give it as null or a
  // bucket.
  const Case read[] = {
      {fmt::format(R"({{"hot":{}}})", hot_text), S3File{hot, std::nullopt}},
      {fmt::format(R"([{},null])", hot_text), S3File{hot, std::nullopt}},
      {fmt::format(R"([{0},{0}])", hot_text), S3File{hot, hot}},
  };
  for (const Case& c : read) EXPECT_EQ(deserialize_json<S3File>(c.text).value(), c.file) << c.text;

  const Refused refused[] = {
      {R"({"id":"d"})", "missing field `back_up` at line 1 column 10"},
      {R"({"id":"d","back_up":null})",
       "invalid type: null, expected a boolean at line 1 column 24"},
  };
  for (const Refused& c : refused) expect_refused<DriveChoice>(c);
  // `hot_text` is 21 bytes, so with its brackets this text is 23 bytes and the refusal falls on
  // column 23, the closing bracket.
  const std::string only_hot = fmt::format("[{}]", hot_text);
  const Refused s3file[] = {
      {only_hot, "invalid length 1, expected struct S3File with 2 elements at line 1 column 23"},
      {R"("s3.json")",
       "invalid type: string \"s3.json\", expected struct S3File at line 1 column 9"},
      {R"({"cold":null})", "missing field `hot` at line 1 column 13"},
  };
  for (const Refused& c : s3file) expect_refused<S3File>(c);
  expect_refused<BlockedNetwork>({R"({"id":"n"})", "missing field `name` at line 1 column 10"});
}

// A settings file must never be replaced by text that reads back as other
// settings: a path that is not UTF-8 fails the whole write, in every form.
TEST(Settings, PathsThatAreNotUtf8FailTheWrite) {
  // Applies one change to a fresh full config, so a case holds exactly one bad path and the
  // failure can't come from another member.
  auto with = [](auto change) {
    Config c = full_config();
    change(c);
    return c;
  };
  // The byte e9 opens a three-byte sequence in UTF-8, but nothing follows it, so the path is
  // invalid.
  const std::string bad = "/home/anna/caf\xe9";
  const Config cases[] = {
      with([&](Config& c) { c.sources.push_back(bad); }),
      with([&](Config& c) { c.excluded = {bad}; }),
      with([&](Config& c) { c.included = {bad}; }),
      with([&](Config& c) {
        // Replaces the s3 store of the sample, since of the two only the local one holds a path.
        c.store = LocalStore{bad, false};
      }),
  };
  // The message names neither the member nor the path, so one text serves for the four cases.
  const std::string message = "path contains invalid UTF-8 characters";
  // The three writers are checked separately, because a caller of any one of them relies on
  // getting an error instead of partial text.
  for (const Config& c : cases) {
    auto compact = serialize_json(c);
    ASSERT_FALSE(compact);
    EXPECT_EQ(compact.error().message(), message);
    auto pretty = serialize_json_pretty(c);
    ASSERT_FALSE(pretty);
    EXPECT_EQ(pretty.error().message(), message);
    auto value = serialize_value(c);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message(), message);
  }
}

TEST(Settings, FieldIndex) {
  struct Case {
    const char* key;
    size_t index;
  };
  // The index is the place in declared order, from `store` at 0 to `moving_in` at 15. 16, one past
  // the last, means no such member: the match is case-sensitive, and `type` belongs to the store,
  // not to the config. A member inserted in the middle shifts the numbers after it.
  const Case cases[] = {{"store", 0},        {"sources", 2},    {"rules_off", 6}, {"threads", 9},
                        {"quiet_hours", 12}, {"moving_in", 15}, {"Store", 16},    {"", 16},
                        {"type", 16}};
  for (const Case& c : cases) EXPECT_EQ(Config::field_index(c.key), c.index) << c.key;
}

}  // namespace
}  // namespace ferrolune::config
