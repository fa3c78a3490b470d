/*
 * Checks that a list of snapshots survives the trip through a `records` reply and that malformed
 * replies are refused with a precise message. A sample snapshot is turned into a value, wrapped in
 * a reply and read back by `listed_in`, then written as text in declared order. The refusal table
 * goes through the same `listed_in`, so its messages carry no position. A last test covers a
 * folder name that isn't UTF-8, which is altered before it enters the snapshot and must then read
 * back unchanged.
 */
#include "core/records/restore_requests.h"

#include <gtest/gtest.h>

#include "core/records/path_text.h"
#include "tests/core/repo/sample_snapshot.h"

namespace ferrolune::repo {
namespace {

using json::deserialize_json;
using json::deserialize_value;
using json::serialize_json;
using json::serialize_value;
using json::write_compact;

// Meant for texts that are known to parse: the result is unwrapped without a check, so a table
// entry has to be valid JSON even when its content is to be refused.
json::Value value_of(std::string_view text) { return json::parse(text).value(); }

// The snapshot list as the front end reads the agent's `snapshots` reply.
Result<std::vector<Snapshot>> listed_in(json::Value reply) {
  // A refusal by the reader becomes the error of this function, which is what `RefusedReplies`
  // inspects.
  records::SnapshotsReply read = FL_TRY(deserialize_value<records::SnapshotsReply>(std::move(reply)));
  return std::move(read.records);
}

Snapshot sample() { return testing::sample_snapshot(); }
// References to the tree ids of the shared sample. They are formatted into the expected texts, so
// those follow when the sample's trees change; the other sample fields are typed out and have to
// be updated by hand.
const auto& kTree = testing::kSampleTree;
const auto& kZeroTree = testing::kSampleZeroTree;

TEST(SnapshotReply, ReplyReadBackAndPrintedInTableOrder) {
  std::vector<Snapshot> list = {sample()};
  json::Value reply = json::Value::object();
  reply["records"] = serialize_value(list).value();
  // In the value the keys are in byte order, so `host` leads and `id` follows. The first root has
  // no `volume` key at all, not a null one.
  EXPECT_EQ(write_compact(reply),
            fmt::format(R"({{"records":[{{"host":"anna-laptop","id":"0123456789abcdef0123456789abcdef",)"
                        R"("install":"c-77","roots":[{{"path":"/home/anna","tree":{}}},)"
                        R"({{"path":"/media/anna/Photos","tree":{},"volume":"5E1F-0001"}}],"seq":42,)"
                        R"("stats":{{"bytes":5000,"dirs":2,"errors":0,"files":10,"new_bytes":300,)"
                        R"("seconds":12.5,"skipped":1,"uploaded_bytes":200}},"time_unix":1700000000,)"
                        R"("tool":"ferrolune 1.4.0"}}]}})",
                        kTree, kZeroTree));

  // Passes a copy, as the parameter is taken by value, and `reply` keeps its content.
  auto back = listed_in(reply);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, list);
  // Printed from what the agent sent: the table order, `id` first and
  // `tool` last, a root without a volume has no such key.
  EXPECT_EQ(serialize_json(*back).value(),
            fmt::format(R"([{{"id":"0123456789abcdef0123456789abcdef","seq":42,"time_unix":1700000000,)"
                        R"("host":"anna-laptop","install":"c-77","roots":[{{"path":"/home/anna","tree":{}}},)"
                        R"({{"path":"/media/anna/Photos","tree":{},"volume":"5E1F-0001"}}],)"
                        R"("stats":{{"files":10,"dirs":2,"bytes":5000,"new_bytes":300,"uploaded_bytes":200,)"
                        R"("skipped":1,"errors":0,"seconds":12.5}},"tool":"ferrolune 1.4.0"}}])",
                        kTree, kZeroTree));
  // The stats written alone give the same text as inside a snapshot, again in declared order with
  // `files` first.
  EXPECT_EQ(serialize_json(list[0].stats).value(),
            R"({"files":10,"dirs":2,"bytes":5000,"new_bytes":300,"uploaded_bytes":200,)"
            R"("skipped":1,"errors":0,"seconds":12.5})");
  EXPECT_EQ(serialize_json(std::vector<Snapshot>{}).value(), "[]");
}

TEST(SnapshotReply, RefusedReplies) {
  const std::string stats = R"({"files":1,"dirs":1,"bytes":1,"new_bytes":0,"uploaded_bytes":0,)"
                            R"("skipped":0,"errors":0,"seconds":1.5})";
  // Has no `id` and no `install`, which may therefore be missing. The braces inside `stats` are an
  // argument, not part of the format string, so they need no doubling.
  const std::string good = fmt::format(
      R"({{"seq":1,"time_unix":2,"host":"h","roots":[],"stats":{},"tool":"t"}})", stats);
  struct Case {
    std::string reply;
    std::string error;
  };
  // One bad record refuses the whole reply: in the third case the first record is good and the
  // second lacks `roots`. A tree has to be an array of 16 elements, so the hex string is refused.
  // In the array cases the inner fault wins: the root of length 1 is reported before the snapshot,
  // itself too short with 6 of 8 elements, can be.
  const Case kCases[] = {
      {R"({"error":"not open"})", "missing field `records`"},
      {R"({"records":{}})", "invalid type: map, expected a sequence"},
      {fmt::format(R"({{"records":[{},{{"seq":2,"time_unix":2,"host":"h","stats":{},"tool":"t"}}]}})",
                   good, stats),
       "missing field `roots`"},
      {fmt::format(R"({{"records":[{{"seq":1,"time_unix":2,"host":"h","roots":[{{"path":"/a",)"
                   R"("tree":"0102030405060708090a0b0c0d0e0f10"}}],"stats":{},"tool":"t"}}]}})",
                   stats),
       R"(invalid type: string "0102030405060708090a0b0c0d0e0f10", expected an array of length 16)"},
      {fmt::format(R"({{"records":[{{"seq":1,"time_unix":2,"host":"h","roots":[],)"
                   R"("stats":{{"files":1,"dirs":1,"bytes":1,"new_bytes":0,"uploaded_bytes":0,)"
                   R"("skipped":0,"errors":0,"seconds":null}},"tool":"t"}}]}})"),
       "invalid type: null, expected f64"},
      {fmt::format(R"({{"records":[{{"seq":-1,"time_unix":2,"host":"h","roots":[],"stats":{},"tool":"t"}}]}})",
                   stats),
       "invalid value: integer `-1`, expected u64"},
      {R"({"records":[["id",1,2,"h","i",[["/a"]]]]})",
       "invalid length 1, expected struct Root with 4 elements"},
      {R"({"records":[["id",1,2,"h","i",[]]]})",
       "invalid length 6, expected struct Snapshot with 8 elements"},
  };
  for (const Case& c : kCases) {
    auto r = listed_in(value_of(c.reply));
    ASSERT_FALSE(r) << c.reply;
    EXPECT_EQ(r.error().message(), c.error) << c.reply;
  }
  // The counterpart to the table: the record that the third case starts with is accepted by
  // itself, so that refusal comes from its second record.
  EXPECT_TRUE(listed_in(value_of(fmt::format(R"({{"records":[{}]}})", good))));
}

// A backed-up folder whose name is not UTF-8 still gives a snapshot that is
// written and read back as it was built.
TEST(SnapshotReply, FolderNameThatIsNotUtf8) {
  Snapshot s = sample();
  s.roots[0].path = records::path_text("/home/anna/R\xe9sum\xe9s");
  // Each stray byte e9 becomes ef bf bd, the replacement character U+FFFD, and the rest of the
  // name stays. The original byte is lost at this point, unlike in the settings, where such a path
  // fails the write.
  EXPECT_EQ(s.roots[0].path, "/home/anna/R\xef\xbf\xbdsum\xef\xbf\xbds");
  EXPECT_EQ(deserialize_json<Snapshot>(serialize_json(s).value()).value(), s);
  // Equality is with the snapshot as built, replacement characters included, on the value route as
  // well as the text route above.
  EXPECT_EQ(deserialize_value<Snapshot>(serialize_value(s).value()).value(), s);
}

}  // namespace
}  // namespace ferrolune::repo
