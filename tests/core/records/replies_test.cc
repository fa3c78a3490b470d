#include "core/records/replies.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/error_kinds.h"
#include "base/utf8.h"
#include "core/json/json_reader.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"

namespace ferrolune::records {
namespace {

// A record as the agent puts it in a reply: a value, written compact.
template <class T>
std::string reply_text(const T& r) {
  return json::write_compact(json::serialize_value(r).value());
}

template <class T>
Result<T> read_reply(std::string_view text) {
  return json::deserialize_value<T>(json::parse(text).value());
}

TEST(RestoreStatus, AllThirteenKeysInByteOrder) {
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
  s.set_finished(3);
  s.error = "disk full";
  s.add_failed("/Users/anna/a.txt", "permission denied");
  s.outcome = Waiting{2, 5};
  EXPECT_EQ(reply_text(s),
            R"({"active":true,"bytes_done":10,"bytes_total":20,"dest":"/tmp/out",)"
            R"("error":"disk full","failed":[["/Users/anna/a.txt","permission denied"]],)"
            R"("finished":"3 files restored","from":"Anna's old Mac","note":"from yesterday",)"
            R"("outcome":{"Waiting":{"packs_pending":2,"packs_total":5}},)"
            R"("path":"/Users/anna/Documents","paused":true,"waiting":true})");

  s.outcome = Done{3, 4096, 1};
  EXPECT_NE(reply_text(s).find(R"("outcome":{"Done":{"bytes":4096,"files":3,"not_whole":1}})"),
            std::string::npos);
}

// Every string in a value, in document order.
void collect_strings(const json::Value& v, std::vector<std::string>& out) {
  if (v.is_string()) out.push_back(v.get<std::string>());
  if (v.is_structured()) {
    for (const auto& [key, item] : v.items()) {
      out.push_back(key);
      collect_strings(item, out);
    }
  }
}

// A Linux name need not be UTF-8. The reply still goes out, and its value
// holds only valid text, so that no later user of the value trips on it.
TEST(RestoreStatus, NamesThatAreNotUtf8StillMakeAReply) {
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
  const Case cases[] = {
      {R"({"Done":{"files":1,"bytes":2,"not_whole":3}})", Done{1, 2, 3}},
      {R"({"Done":{"files":1,"bytes":2}})", Done{1, 2, 0}},
      {R"({"Done":{"bytes":2,"later":[1],"files":1}})", Done{1, 2, 0}},
      {R"({"Waiting":{"packs_pending":0,"packs_total":4}})", Waiting{0, 4}},
  };
  for (const Case& c : cases) {
    auto r = read_reply<Outcome>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.text;
    EXPECT_EQ(read_reply<Outcome>(reply_text(c.want)).value(), c.want);
  }
}

TEST(Outcome, ReaderFailures) {
  struct Case {
    const char* text;
    const char* message;
  };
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

TEST(CheckReport, DefaultsAndRequiredKeys) {
  // An older agent's report, inside a check reply with keys of its own.
  auto r = read_reply<CheckReport>(
      R"({"snapshots":3,"blobs_referenced":100,"missing_blobs":1,"packs_total":9,)"
      R"("packs_missing":0,"packs_read":2,"blobs_verified":40,"corrupt":["pack 1f: bad tag"],)"
      R"("ok":false,"took_seconds":12.5})");
  ASSERT_TRUE(r) << r.error().message();
  CheckReport want{3, 100, 1, 9, 0, 2, 0, false, 40, {"pack 1f: bad tag"}, {}, std::nullopt, {}};
  EXPECT_EQ(*r, want);

  CheckReport full{1, 2, 3, 4, 5, 6, 7, true, 8, {"a"}, {"b"}, "went back", {"c"}};
  EXPECT_EQ(reply_text(full),
            R"({"blobs_referenced":2,"blobs_verified":8,"cold_pending":true,"cold_read":7,)"
            R"("corrupt":["a"],"missing_blobs":3,"packs_missing":5,"packs_read":6,)"
            R"("packs_total":4,"rolled_back":"went back","snapshots":1,"unreadable":["b"],)"
            R"("vanished":["c"]})");
  EXPECT_EQ(read_reply<CheckReport>(reply_text(full)).value(), full);
  EXPECT_EQ(read_reply<CheckReport>(reply_text(CheckReport{})).value(), CheckReport{});

  const std::string base =
      R"("snapshots":1,"blobs_referenced":1,"missing_blobs":0,"packs_total":1,)"
      R"("packs_missing":0,"packs_read":1,"blobs_verified":1)";
  struct Case {
    const char* members;
    const char* message;
  };
  const Case cases[] = {
      {"", "missing field `corrupt`"},
      {R"(,"corrupt":null)", "invalid type: null, expected a sequence"},
      {R"(,"corrupt":[],"unreadable":null)", "invalid type: null, expected a sequence"},
      {R"(,"corrupt":[1])", "invalid type: integer `1`, expected a string"},
      {R"(,"corrupt":[],"cold_pending":"yes")", "invalid type: string \"yes\", expected a boolean"},
      {R"(,"corrupt":[],"cold_read":-1)", "invalid value: integer `-1`, expected u64"},
      {R"(,"corrupt":[],"rolled_back":3)", "invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    std::string text = "{" + base + c.members + "}";
    auto bad = read_reply<CheckReport>(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().message(), c.message) << text;
  }
  // A null rolled_back is none; a missing first key is named before a later one.
  EXPECT_FALSE(read_reply<CheckReport>("{" + base + R"(,"corrupt":[],"rolled_back":null})")
                   .value()
                   .rolled_back);
  EXPECT_EQ(read_reply<CheckReport>(R"({"corrupt":[]})").error().message(),
            "missing field `snapshots`");
}

TEST(PruneReport, DefaultsAndRequiredKeys) {
  auto r = read_reply<PruneReport>(
      R"({"snapshots_removed":2,"packs_deleted":3,"packs_rewritten":1,"stored_bytes_freed":99})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (PruneReport{2, 3, 1, 99, 0, 0, false}));

  PruneReport full{1, 2, 3, 4, 5, 6, true};
  EXPECT_EQ(reply_text(full),
            R"({"more_for_cold":true,"packs_deleted":2,"packs_moved_cold":5,)"
            R"("packs_rewritten":3,"snapshots_removed":1,"stored_bytes_freed":4,)"
            R"("stored_bytes_to_cold":6})");
  EXPECT_EQ(read_reply<PruneReport>(reply_text(full)).value(), full);

  EXPECT_EQ(read_reply<PruneReport>(R"({"snapshots_removed":2,"packs_deleted":3,"packs_rewritten":1})")
                .error()
                .message(),
            "missing field `stored_bytes_freed`");
  EXPECT_EQ(read_reply<PruneReport>(R"({"snapshots_removed":2,"packs_deleted":3,)"
                                    R"("packs_rewritten":1,"stored_bytes_freed":1,"more_for_cold":1})")
                .error()
                .message(),
            "invalid type: integer `1`, expected a boolean");
}

TEST(UninstallPlan, CompactTextKeepsDeclarationOrder) {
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
  EXPECT_EQ(reply_text(plan),
            R"({"blocked":"a restore is running","removes":[],"stays":[],"word":"uninstall"})");
}

// The key names of the records that are only written.
TEST(Replies, ValueFormsOfTheOtherRecords) {
  EXPECT_EQ(reply_text(DoctorItem{"socket", true, "the agent answers"}),
            R"({"name":"socket","note":"the agent answers","ok":true})");
  EXPECT_EQ(reply_text(FootprintItem{"cache", 1024, "Packs kept to save downloads.", true}),
            R"({"bytes":1024,"name":"cache","reclaimable":true,"what":"Packs kept to save downloads."})");
  EXPECT_EQ(reply_text(DeviceInfo{"d-1", "Anna's Mac", -5, 7}),
            R"({"id":"d-1","last_seen":-5,"name":"Anna's Mac","stored_bytes":7})");
}

}  // namespace
}  // namespace ferrolune::records
