/*
 * Pins the JSON text of the reply records and, for `Outcome`, the way back from text to record.
 * Most checks compare `reply_text`, whose keys come out in byte order, while
 * `json::serialize_json` keeps the order in which a record declares its keys; the uninstall plan
 * is checked in both forms. Records are built by position or through setters such as `set_path`,
 * which already turn a name into valid UTF-8. The outcome tests feed `read_reply` both accepted
 * and refused shapes, and pin the exact message of each refusal.
 */
#include "core/records/replies.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/error_kinds.h"
#include "base/utf8.h"
#include "core/json/json_reader.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "tests/core/json/reply_form.h"

namespace ferrolune::records {
namespace {

using json::testing::read_reply;
using json::testing::reply_text;

TEST(RestoreStatus, AllThirteenKeysInByteOrder) {
  // An empty status still writes every key: absent text is null and the empty list is [], so a
  // reader can count on each key being there.
  EXPECT_EQ(reply_text(RestoreStatus{}),
            R"({"active":false,"bytes_done":0,"bytes_total":0,"dest":null,"error":null,)"
            R"("failed":[],"finished":null,"from":null,"note":null,"outcome":null,"path":null,)"
            R"("paused":false,"waiting":false})");

  RestoreStatus s;
  s.active = true;
  s.paused = true;
  s.set_path("/Users/anna/Documents");
  s.set_dest("/tmp/out");
  s.from = "Anna's old Mac";
  s.note = "from yesterday";
  s.bytes_done = 10;
  s.bytes_total = 20;
  s.waiting = true;
  // The first number is the total and the second the part that was already in place: 5 and 2 read
  // as 3 restored and 2 already as saved.
  s.set_finished(5, 2);
  s.error = "disk full";
  s.add_failed("/Users/anna/a.txt", "permission denied");
  s.outcome = Waiting{2, 5};
  EXPECT_EQ(reply_text(s),
            R"({"active":true,"bytes_done":10,"bytes_total":20,"dest":"/tmp/out",)"
            R"("error":"disk full","failed":[["/Users/anna/a.txt","permission denied"]],)"
            R"("finished":"3 files restored; 2 already as saved","from":"Anna's old Mac","note":"from yesterday",)"
            R"("outcome":{"Waiting":{"packs_pending":2,"packs_total":5}},)"
            R"("path":"/Users/anna/Documents","paused":true,"waiting":true})");

  // The values go by position, not in the order of the JSON keys: files, bytes, not_whole,
  // replaced, links, in_place, in_place_bytes, links_in_place. The closing braces right after
  // `replaced` also pin that an empty `not_whole_paths` is left out.
  s.outcome = Done{3, 4096, 1, 2, 5, 1, 100, 4};
  EXPECT_NE(reply_text(s).find(
                R"("outcome":{"Done":{"bytes":4096,"files":3,"in_place":1,"in_place_bytes":100,)"
                R"("links":5,"links_in_place":4,"not_whole":1,"replaced":2}})"),
            std::string::npos);
}

// Every string in a value, in document order.
void collect_strings(const json::Value& v, std::vector<std::string>& out) {
  if (v.is_string()) out.push_back(v.get<std::string>());
  if (v.is_structured()) {
    for (const auto& [key, item] : v.items()) {
      // Keys are text too, so one that isn't valid UTF-8 would spoil the reply just as a value
      // would.
      out.push_back(key);
      collect_strings(item, out);
    }
  }
}

// A Linux name need not be UTF-8. The reply still goes out, and its value
// holds only valid text, so that no later user of the value trips on it.
TEST(RestoreStatus, NamesThatAreNotUtf8StillMakeAReply) {
  // The bad bytes come in several forms: \xe9 and \xc3 each start a sequence that never continues,
  // and \xfe and \xff can't occur in UTF-8 at all. One also arrives inside an error's message
  // rather than as a path.
  RestoreStatus s;
  s.set_path("/home/anna/caf\xe9");
  s.set_dest("/tmp/\xff");
  s.add_failed("/home/anna/caf\xe9/x\xc3", "cannot open /home/anna/caf\xe9/x\xc3");
  s.set_error(Error::os(EACCES, "open", "/home/anna/caf\xe9"));
  UninstallPlan plan{{Removal::at("Settings", "/home/\xfe/.config")}, {}, "uninstall", {}};

  for (const json::Value& v : {json::serialize_value(s).value(), json::serialize_value(plan).value()}) {
    std::vector<std::string> strings;
    collect_strings(v, strings);
    for (const std::string& t : strings) EXPECT_TRUE(utf8::valid(t)) << t;
    EXPECT_NO_THROW((void)v.dump());
  }
  // The record itself already holds the replaced text, before anything is serialized. Each bad
  // byte becomes U+FFFD, the three bytes EF BF BD, and the valid bytes around it stay, so the
  // failed path below gets two replacements with its slash kept.
  EXPECT_EQ(*s.path, "/home/anna/caf\xef\xbf\xbd");
  EXPECT_EQ(s.failed[0].first, "/home/anna/caf\xef\xbf\xbd/x\xef\xbf\xbd");
  EXPECT_NE(s.error->find("caf\xef\xbf\xbd"), std::string::npos) << *s.error;
  EXPECT_EQ(*plan.removes[0].path, "/home/\xef\xbf\xbd/.config");
  // Valid names pass unchanged.
  EXPECT_EQ(path_text("/Users/anna/\xc3\xa9t\xc3\xa9"), "/Users/anna/\xc3\xa9t\xc3\xa9");
}

TEST(Outcome, ReadFromAReply) {
  struct Case {
    const char* text;
    Outcome want;
  };
  // Only `files` and `bytes` are given in every `Done` here; a count left out reads as 0 and a
  // missing path list as empty. Key order doesn't matter, and an unknown key such as `later` is
  // skipped with its value.
  const Case cases[] = {
      {R"({"Done":{"files":1,"bytes":2,"not_whole":3}})", Done{1, 2, 3}},
      {R"({"Done":{"files":1,"bytes":2,"not_whole":3,"not_whole_paths":["/a","/b"]}})",
       Done{1, 2, 3, 0, 0, 0, 0, 0, {"/a", "/b"}}},
      {R"({"Done":{"files":1,"bytes":2,"not_whole":0,"replaced":4}})", Done{1, 2, 0, 4}},
      {R"({"Done":{"files":1,"bytes":2}})", Done{1, 2, 0}},
      {R"({"Done":{"bytes":2,"later":[1],"files":1}})", Done{1, 2, 0}},
      {R"({"Waiting":{"packs_pending":0,"packs_total":4}})", Waiting{0, 4}},
  };
  for (const Case& c : cases) {
    auto r = read_reply<Outcome>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.text;
    // The written form may be longer than the text read, since counts that were left out are now
    // written as 0, yet it must read back as an equal outcome.
    EXPECT_EQ(read_reply<Outcome>(reply_text(c.want)).value(), c.want);
  }
}

TEST(Outcome, ReaderFailures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A bare string is matched against the variant names first, so `Done` fails for lacking its
  // fields but `Gone` and `done` as unknown. A map must hold exactly one key. Among numbers, -1 is
  // an integer out of range, an invalid value, while 2.5 is an invalid type.
  const Case cases[] = {
      {R"("Done")", "invalid type: unit variant, expected struct variant"},
      {R"("Waiting")", "invalid type: unit variant, expected struct variant"},
      {R"("Gone")", "unknown variant `Gone`, expected `Done` or `Waiting`"},
      {R"("done")", "unknown variant `done`, expected `Done` or `Waiting`"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"Done":{"files":1,"bytes":2},"Waiting":{"packs_pending":1,"packs_total":1}})",
       "invalid value: map, expected map with a single key"},
      {R"({"Finished":{"files":1}})", "unknown variant `Finished`, expected `Done` or `Waiting`"},
      {R"({"Done":[1,2]})", "invalid type: sequence, expected struct variant"},
      {R"({"Done":null})", "invalid type: null, expected struct variant"},
      {R"({"Waiting":3})", "invalid type: integer `3`, expected struct variant"},
      {R"({"Done":{"files":1}})", "missing field `bytes`"},
      {R"({"Waiting":{"packs_total":1}})", "missing field `packs_pending`"},
      {R"({"Done":{"files":-1,"bytes":2}})", "invalid value: integer `-1`, expected u64"},
      {R"({"Done":{"files":1,"bytes":2.5}})", "invalid type: floating point `2.5`, expected u64"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) {
    auto r = read_reply<Outcome>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(UninstallPlan, CompactTextKeepsDeclarationOrder) {
  // One removal has a path and one has none: the latter still writes its `path` key, as null,
  // unlike the plan's `blocked`, which is left out while unset.
  UninstallPlan plan{{Removal::at("The agent", "/usr/local/bin/ferrolune"), Removal{"Key item", {}}},
                     {"Your backup stays where it is."},
                     "uninstall",
                     std::nullopt};
  EXPECT_EQ(json::serialize_json(plan).value(),
            R"({"removes":[{"what":"The agent","path":"/usr/local/bin/ferrolune"},)"
            R"({"what":"Key item","path":null}],"stays":["Your backup stays where it is."],)"
            R"("word":"uninstall"})");
  plan.blocked = "a restore is running";
  plan.removes.clear();
  plan.stays.clear();
  EXPECT_EQ(json::serialize_json(plan).value(),
            R"({"removes":[],"stays":[],"word":"uninstall","blocked":"a restore is running"})");
  // The same plan in its value form: `blocked` moves from last to first because keys are now
  // sorted.
  EXPECT_EQ(reply_text(plan),
            R"({"blocked":"a restore is running","removes":[],"stays":[],"word":"uninstall"})");
}

// The key names of the records that are only written.
TEST(Replies, ValueFormsOfTheOtherRecords) {
  EXPECT_EQ(reply_text(DoctorItem{"socket", true, "the agent answers"}),
            R"({"name":"socket","note":"the agent answers","ok":true})");
  EXPECT_EQ(reply_text(FootprintItem{"cache", 1024, "Packs kept to save downloads.", true}),
            R"({"bytes":1024,"name":"cache","reclaimable":true,"what":"Packs kept to save downloads."})");
  // `last_seen` is signed, so a negative time must keep its sign.
  EXPECT_EQ(reply_text(DeviceInfo{"d-1", "Anna's Mac", -5, 7}),
            R"({"id":"d-1","last_seen":-5,"name":"Anna's Mac","stored_bytes":7})");
}

}  // namespace
}  // namespace ferrolune::records
