/*
 * Pins the JSON text of a file's version history and of a search's hits, in both directions. Each
 * sample goes out by two paths: straight to text, where keys keep a fixed order of their own, and
 * through a json::Value, where write_compact gives them sorted by name. The text is compared byte
 * for byte, then read back and compared with the struct it came from. The later tests feed in
 * hand-written replies, to fix which keys may be absent and the exact words of each refusal.
 */
#include "core/restore/history_results.h"

#include <gtest/gtest.h>

#include "core/records/path_text.h"

namespace ferrolune::history {
namespace {

using json::deserialize_json;
using json::deserialize_value;
using json::serialize_json;
using json::serialize_value;
using json::write_compact;

// The text must be valid JSON: a refusal the tests expect has to come from the typed reading that
// follows, not from the parser.
json::Value value_of(std::string_view text) { return json::parse(text).value(); }

FileHistory two_versions() {
  FileHistory h;
  // The two times try the ends of mtime_ns: -1500000000 is 1.5 seconds before 1970, and
  // 1699999999123456789 has more digits than a double can hold, so a detour through floating point
  // would change it.
  h.versions = {Version{3, 1700000000, 1700500000, 120, -1500000000, false, 1800000000},
                Version{7, 1700600000, 1700600000, 130, 1699999999123456789, true, std::nullopt}};
  h.deleted = false;
  h.left = true;
  // No purge time is written as null rather than left out, unlike an empty `others` or a false
  // `kept_changing`, whose keys vanish.
  h.purge_on = std::nullopt;
  return h;
}

TEST(FileHistoryForm, CompactAndReplyKeyOrders) {
  FileHistory h = two_versions();
  const char kCompact[] =
      R"({"versions":[{"seq":3,"time":1700000000,"last_seen":1700500000,"size":120,)"
      R"("mtime_ns":-1500000000,"current":false,"purge_on":1800000000},)"
      R"({"seq":7,"time":1700600000,"last_seen":1700600000,"size":130,)"
      R"("mtime_ns":1699999999123456789,"current":true,"purge_on":null}],)"
      R"("deleted":false,"left":true,"away":false,"purge_on":null})";
  // A version's `dir` is false here and its key is not written, so neither text shows it.
  EXPECT_EQ(serialize_json(h).value(), kCompact);
  const char kReply[] =
      R"({"away":false,"deleted":false,"left":true,"purge_on":null,"versions":[)"
      R"({"current":false,"last_seen":1700500000,"mtime_ns":-1500000000,"purge_on":1800000000,)"
      R"("seq":3,"size":120,"time":1700000000},)"
      R"({"current":true,"last_seen":1700600000,"mtime_ns":1699999999123456789,"purge_on":null,)"
      R"("seq":7,"size":130,"time":1700600000}]})";
  json::Value reply = serialize_value(h).value();
  EXPECT_EQ(write_compact(reply), kReply);
  // Both read back whole: the pre-1970 time keeps its sign, null reads as none
  // and the missing `others` as an empty list.
  EXPECT_EQ(deserialize_value<FileHistory>(reply).value(), h);
  EXPECT_EQ(deserialize_json<FileHistory>(kCompact).value(), h);
}

TEST(FileHistoryForm, OtherComputersOnlyWhenThere) {
  FileHistory h = two_versions();
  // An empty `versions` is still written, as [], while `others` appears only when it holds
  // something.
  h.versions.clear();
  h.others = {OtherComputer{"studio", "2024-05-01T10:00:00Z"}};
  EXPECT_EQ(serialize_json(h).value(),
            R"({"versions":[],"deleted":false,"left":true,"away":false,"purge_on":null,)"
            R"("others":[{"host":"studio","at":"2024-05-01T10:00:00Z"}]})");
  EXPECT_EQ(write_compact(serialize_value(h).value()),
            R"({"away":false,"deleted":false,"left":true,)"
            R"("others":[{"at":"2024-05-01T10:00:00Z","host":"studio"}],"purge_on":null,"versions":[]})");
  EXPECT_EQ(deserialize_value<FileHistory>(serialize_value(h).value()).value(), h);
}

// Said only when the agent found the file changing throughout its last
// pass; an older agent's reply, without it, reads as not.
TEST(FileHistoryForm, KeptChangingOnlyWhenSaid) {
  FileHistory h = two_versions();
  h.versions.clear();
  h.kept_changing = true;
  EXPECT_EQ(serialize_json(h).value(),
            R"({"versions":[],"deleted":false,"left":true,"away":false,"purge_on":null,)"
            R"("kept_changing":true})");
  EXPECT_EQ(write_compact(serialize_value(h).value()),
            R"({"away":false,"deleted":false,"kept_changing":true,"left":true,"purge_on":null,)"
            R"("versions":[]})");
  EXPECT_EQ(deserialize_value<FileHistory>(serialize_value(h).value()).value(), h);
}

// Only `versions` and `deleted` are given at the top, and the version has no `purge_on`; the
// unknown key `extra` is passed over without an error.
TEST(FileHistoryForm, AbsentKeysTakeTheirDefaults) {
  auto h = deserialize_value<FileHistory>(
      value_of(R"({"versions":[{"seq":1,"time":2,"last_seen":3,"size":4,)"
                         R"("mtime_ns":5,"current":true}],"deleted":true,"extra":[1]})"));
  // Stops here on a failed read, since the lines below dereference the result.
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_TRUE(h->deleted);
  EXPECT_FALSE(h->left);
  EXPECT_FALSE(h->away);
  EXPECT_EQ(h->purge_on, std::nullopt);
  EXPECT_EQ(h->versions.at(0).purge_on, std::nullopt);
  EXPECT_TRUE(h->others.empty());
  EXPECT_FALSE(h->kept_changing);
}

Found two_hits() {
  Found f;
  f.hits = {Hit{"/home/anna/notes.txt", false, 12, -7, 4, 1700000000, true, false, false},
            Hit{"/home/anna/notes", true, 0, 1700000000000000000, 5, 1700100000, false, false, true}};
  // Larger than the two hits listed, so the total has to travel as a number of its own and can't
  // be derived from the list.
  f.total = 9;
  f.folders_read = 40;
  f.folders_unread = 1;
  return f;
}

TEST(FoundForm, CompactAndReplyKeyOrders) {
  Found f = two_hits();
  const char kCompact[] =
      R"({"hits":[{"path":"/home/anna/notes.txt","dir":false,"size":12,"mtime_ns":-7,"seq":4,)"
      R"("time":1700000000,"deleted":true,"left":false,"away":false},)"
      R"({"path":"/home/anna/notes","dir":true,"size":0,"mtime_ns":1700000000000000000,"seq":5,)"
      R"("time":1700100000,"deleted":false,"left":false,"away":true}],)"
      R"("total":9,"folders_read":40,"folders_unread":1})";
  EXPECT_EQ(serialize_json(f).value(), kCompact);
  const char kReply[] =
      R"({"folders_read":40,"folders_unread":1,"hits":[)"
      R"({"away":false,"deleted":true,"dir":false,"left":false,"mtime_ns":-7,)"
      R"("path":"/home/anna/notes.txt","seq":4,"size":12,"time":1700000000},)"
      R"({"away":true,"deleted":false,"dir":true,"left":false,"mtime_ns":1700000000000000000,)"
      R"("path":"/home/anna/notes","seq":5,"size":0,"time":1700100000}],"total":9})";
  json::Value reply = serialize_value(f).value();
  EXPECT_EQ(write_compact(reply), kReply);
  EXPECT_EQ(deserialize_value<Found>(reply).value(), f);

  f.others = {OtherComputer{"studio", "7"}};
  // Only the stretch around `others` is compared: sorted by name it falls between `hits` and
  // `total`. The "7" stays a quoted string though it looks like a number.
  std::string with_others = write_compact(serialize_value(f).value());
  EXPECT_NE(with_others.find(R"(}],"others":[{"at":"7","host":"studio"}],"total":9})"),
            std::string::npos)
      << with_others;
  EXPECT_EQ(deserialize_json<Found>(serialize_json(f).value()).value(), f);
}

// What the front end meets when it reads a reply back.
TEST(HistoryReading, Refusals) {
  struct Case {
    const char* reply;
    const char* error;
  };
  // The first hit lacks `deleted`, `left` and `away`, and the error names just `deleted`. `others`
  // may be absent but not null. An array is taken as the fields by position: [[],1,1] fills
  // `hits`, `total` and `folders_read`, then runs out, hence length 3 of 5.
  const Case kFound[] = {
      {R"({"hits":[{"path":"/a","dir":false,"size":1,"mtime_ns":1,"seq":1,"time":1}],)"
       R"("total":1,"folders_read":1,"folders_unread":0})",
       "missing field `deleted`"},
      {R"({"total":1,"folders_read":1,"folders_unread":0})", "missing field `hits`"},
      {R"({"hits":[],"total":-1,"folders_read":1,"folders_unread":0})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"hits":[],"total":1,"folders_read":1,"folders_unread":0,"others":null})",
       "invalid type: null, expected a sequence"},
      {R"({"hits":[],"total":1,"folders_read":1,"folders_unread":0,"others":[{"host":"h"}]})",
       "missing field `at`"},
      {R"([[],1,1])", "invalid length 3, expected struct Found with 5 elements"},
      {R"("found")", R"(invalid type: string "found", expected struct Found)"},
  };
  for (const Case& c : kFound) {
    auto r = deserialize_value<Found>(value_of(c.reply));
    // Ends the test at the first reply that is accepted, because error() below needs a failed
    // result.
    ASSERT_FALSE(r) << c.reply;
    EXPECT_EQ(r.error().message(), c.error) << c.reply;
  }
  // Nothing is converted: 1 is no boolean and 1.5 is not cut to 1. The version given as an array
  // stops after `current`, before `purge_on`; by key that gap reads as none, by position it is
  // refused.
  const Case kHistory[] = {
      {R"({"versions":[{"seq":1,"time":2,"last_seen":3,"size":4,"mtime_ns":5,"current":1}],)"
       R"("deleted":false})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"versions":[],"deleted":false,"purge_on":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"versions":[[1,2,3,4,5,true]],"deleted":false})",
       "invalid length 6, expected struct Version with 8 elements"},
      {R"({"versions":[],"deleted":null})", "invalid type: null, expected a boolean"},
  };
  for (const Case& c : kHistory) {
    auto r = deserialize_value<FileHistory>(value_of(c.reply));
    ASSERT_FALSE(r) << c.reply;
    EXPECT_EQ(r.error().message(), c.error) << c.reply;
  }
}

// A file name that is not UTF-8 still gives a hit that is written and read
// back as it was built.
TEST(HistoryReading, HitOfANameThatIsNotUtf8) {
  Found f;
  f.hits.push_back(Hit{records::path_text("/home/anna/caf\xe9.txt"), false, 1, 2, 3, 4, false});
  f.total = 1;
  // The lone byte e9 has become the three bytes ef bf bd, U+FFFD in UTF-8. The replacement is made
  // before the hit is built, so the round trips below compare text that is already valid.
  EXPECT_EQ(f.hits[0].path, "/home/anna/caf\xef\xbf\xbd.txt");
  EXPECT_EQ(deserialize_json<Found>(serialize_json(f).value()).value(), f);
  EXPECT_EQ(deserialize_value<Found>(serialize_value(f).value()).value(), f);
  // Crosses the two forms: text with sorted keys goes to the reader that otherwise gets the fixed
  // order, so reading can't depend on key order.
  EXPECT_EQ(deserialize_json<Found>(write_compact(serialize_value(f).value())).value(), f);
}

}  // namespace
}  // namespace ferrolune::history
