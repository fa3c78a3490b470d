/*
 * Pins the JSON form of the small notes: the last check, the first backup, trials, drives, skipped
 * groups and others. The tests write a record, compare the exact text, read it back, and then read
 * shorter, reordered or longer forms that must still be accepted. Refused texts go through
 * `expect_refusals`, which compares the message with its position. One test leaves JSON aside and
 * follows how `LastCheck::unfinished` carries a run of unfinished checks from one record to the
 * next.
 */
#include "core/records/notes.h"

#include <gtest/gtest.h>

namespace ferrolune::records {
namespace {

using json::deserialize_json;
using json::serialize_json;
using json::serialize_value;
using json::write_compact;

struct Refusal {
  std::string_view text;
  std::string_view error;
};

// T cannot be deduced from the cases, so each call names it. A failed ASSERT returns from this
// helper only: the remaining cases of that list are skipped, but the calling test goes on.
template <class T>
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    auto r = deserialize_json<T>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

// Leaves `finished`, `problem`, `since` and `stuck` at their defaults, which the tests below rely
// on: they expect true, null, 0 and false in the text, and the same values when a note lacks these
// keys.
LastCheck finished_check() {
  LastCheck c;
  c.time = 1700000000;
  c.ok = true;
  c.packs_read = 12;
  c.cold_read = 2;
  c.cold_pending = true;
  c.blobs_verified = 3400;
  return c;
}

TEST(LastCheckNote, NoteInTableOrderReplyInKeyOrder) {
  LastCheck c = finished_check();
  const char kNote[] =
      R"({"time":1700000000,"ok":true,"finished":true,"packs_read":12,"cold_read":2,)"
      R"("cold_pending":true,"blobs_verified":3400,"problem":null,"since":0,"stuck":false})";
  EXPECT_EQ(serialize_json(c).value(), kNote);
  // Going through a value sorts the keys by their bytes, so `time` moves from first to last;
  // writing the record directly keeps the order of its fields.
  EXPECT_EQ(write_compact(serialize_value(c).value()),
            R"({"blobs_verified":3400,"cold_pending":true,"cold_read":2,"finished":true,"ok":true,)"
            R"("packs_read":12,"problem":null,"since":0,"stuck":false,"time":1700000000})");
  EXPECT_EQ(deserialize_json<LastCheck>(kNote).value(), c);
}

TEST(LastCheckNote, OlderNotesAndTheArrayForm) {
  // A note from before `finished`, `since` and `stuck` reads as a finished
  // check; `problem` absent or null is none.
  LastCheck c = finished_check();
  // All four texts must give the same record. The second also holds `what`, which is no field of
  // the note: unknown keys are passed over here, so a note with additional fields still reads.
  for (const char* text :
       {R"({"time":1700000000,"ok":true,"packs_read":12,"cold_read":2,"cold_pending":true,)"
        R"("blobs_verified":3400})",
        R"({"time":1700000000,"ok":true,"packs_read":12,"cold_read":2,"cold_pending":true,)"
        R"("blobs_verified":3400,"problem":null,"what":"later"})",
        // By position, up to `problem`; the last two take their defaults.
        R"([1700000000,true,true,12,2,true,3400,null])",
        R"([1700000000,true,true,12,2,true,3400,null,0,false])"}) {
    auto r = deserialize_json<LastCheck>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    EXPECT_EQ(*r, c) << text;
  }
  // The ninth and tenth elements are `since` and `stuck`. They are given values other than their
  // defaults, so that ignoring them would show.
  auto unfinished = deserialize_json<LastCheck>(
      R"([1700000000,false,false,0,0,false,0,"check failed: storage: 503",1690000000,true])");
  ASSERT_TRUE(unfinished) << unfinished.error().message();
  EXPECT_EQ(unfinished->problem, "check failed: storage: 503");
  EXPECT_EQ(unfinished->since, 1690000000u);
  EXPECT_TRUE(unfinished->stuck);

  // By position the first eight elements are required, `problem` among them, though an object may
  // leave that key out. Seven are refused at the closing bracket, and an eleventh is refused where
  // it starts, at column 51.
  expect_refusals<LastCheck>({
      {R"([1700000000,true,true,12,2,true,3400])",
       "invalid length 7, expected struct LastCheck with 10 elements at line 1 column 37"},
      {R"([1700000000,true,true,12,2,true,3400,null,0,false,1])",
       "trailing characters at line 1 column 51"},
      {R"({"time":1,"ok":true,"packs_read":1,"cold_read":0,"cold_pending":false})",
       "missing field `blobs_verified` at line 1 column 70"},
      {R"({"time":1,"time":2})", "duplicate field `time` at line 1 column 16"},
      {R"("last")", R"(invalid type: string "last", expected struct LastCheck at line 1 column 6)"},
  });
}

TEST(LastCheckNote, UnfinishedCarriesTheSpanOn) {
  const uint64_t t = 1700000000;
  LastCheck finished = finished_check();
  // With no earlier record the span would start at this check's own time, t - 100. It is moved
  // back to t - 1000, so that the cases can tell a span carried on from one restarted at the
  // earlier check's time.
  LastCheck earlier_unfinished = LastCheck::unfinished(t - 100, "earlier", std::nullopt);
  earlier_unfinished.since = t - 1000;
  LastCheck unfinished_at_zero = earlier_unfinished;
  // Zero is what a note without `since` reads as, so it means that no start is known; the span
  // then falls back to the earlier check's time, t - 100.
  unfinished_at_zero.since = 0;
  LastCheck long_ago = earlier_unfinished;
  // One second either side of the comparison: a span of kStuckAfter + 1 is stuck, and one of
  // exactly kStuckAfter is not.
  long_ago.since = t - LastCheck::kStuckAfter - 1;
  LastCheck exactly = earlier_unfinished;
  exactly.since = t - LastCheck::kStuckAfter;
  LastCheck ahead = earlier_unfinished;  // the clock went back since
  // A start later than now must be kept and not count as stuck. In uint64_t, t - since would wrap
  // to nearly 2^64 here and look like an enormous span, so the order of the two has to be minded
  // before subtracting.
  ahead.since = t + 5000;
  struct Case {
    const char* what;
    std::optional<LastCheck> earlier;
    uint64_t since;
    bool stuck;
  };
  const Case kCases[] = {
      {"no earlier record", std::nullopt, t, false},
      {"after a finished check", finished, finished.time, false},
      {"after an unfinished one", earlier_unfinished, t - 1000, false},
      {"after an unfinished one without a start", unfinished_at_zero, t - 100, false},
      {"unfinished for more than 14 days", long_ago, t - LastCheck::kStuckAfter - 1, true},
      {"unfinished for exactly 14 days", exactly, t - LastCheck::kStuckAfter, false},
      {"span starts after now", ahead, t + 5000, false},
  };
  for (const Case& c : kCases) {
    LastCheck r = LastCheck::unfinished(t, "check failed: no network", c.earlier);
    EXPECT_EQ(r.since, c.since) << c.what;
    EXPECT_EQ(r.stuck, c.stuck) << c.what;
    // Only the span comes from the earlier record. The results do not: the earlier finished check
    // has 12 packs read and `cold_pending` set, yet the new record must show neither.
    EXPECT_FALSE(r.ok || r.finished || r.cold_pending) << c.what;
    EXPECT_EQ(r.packs_read + r.cold_read + r.blobs_verified, 0u) << c.what;
    EXPECT_EQ(r.problem, "check failed: no network") << c.what;
  }
}

TEST(SmallNotes, RoundTripsAndRefusals) {
  FirstBackup first;
  // Ends in 255, the largest value a byte holds; the refusals below try 256. `total` stays unset,
  // which is written as null and may be absent when read.
  first.of = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 255};
  first.done = 4096;
  std::string text = serialize_json(first).value();
  EXPECT_EQ(text,
            R"({"of":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,255],"total":null,"done":4096})");
  EXPECT_EQ(deserialize_json<FirstBackup>(R"({"of":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,255],)"
                                          R"("done":4096})")
                .value(),
            first);

  // 4294967295 is the largest u32; the refusal below goes one beyond it, and must fail rather than
  // wrap to 0.
  Trial trial{"1.4.0", 4294967295u, 2};
  EXPECT_EQ(deserialize_json<Trial>(serialize_json(trial).value()).value(), trial);
  WentBack back{"1.4.0", "1.3.2", "the health check failed", 1700000000};
  EXPECT_EQ(write_compact(serialize_value(back).value()),
            R"({"from":"1.4.0","time":1700000000,"to":"1.3.2","why":"the health check failed"})");
  EXPECT_EQ(deserialize_json<WentBack>(
                R"({"why":"the health check failed","to":"1.3.2","from":"1.4.0","time":1700000000,)"
                R"("by":"agent"})")
                .value(),
            back);
  // The envelope is a string that happens to hold JSON. It is written with its quotes escaped, not
  // as a nested object, and so comes back character for character.
  Kept kept{R"({"signed":"x"})", 1700000000};
  EXPECT_EQ(serialize_json(kept).value(),
            R"({"envelope":"{\"signed\":\"x\"}","accepted":1700000000})");
  EXPECT_EQ(deserialize_json<Kept>(R"({"accepted":1700000000,"envelope":"{\"signed\":\"x\"}",)"
                                   R"("old":1})")
                .value(),
            kept);
  EXPECT_EQ(deserialize_json<LastGood>(R"({"time":5,"files":6,"bytes":7})").value(),
            (LastGood{5, 6, 7}));

  // The id is an array of exactly 16 numbers, so a string of hex digits is refused by its type.
  // Fifteen numbers are noticed at the closing bracket, column 43, and a seventeenth where it
  // starts, column 47.
  expect_refusals<FirstBackup>({
      {R"({"of":"0102030405060708090a0b0c0d0e0fff","done":1})",
       R"(invalid type: string "0102030405060708090a0b0c0d0e0fff", expected an array of length 16 at line 1 column 40)"},
      {R"({"of":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],"done":1})",
       "invalid length 15, expected an array of length 16 at line 1 column 43"},
      {R"({"of":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17],"done":1})",
       "trailing characters at line 1 column 47"},
      {R"({"of":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,256],"done":1})",
       "invalid value: integer `256`, expected u8 at line 1 column 46"},
  });
  expect_refusals<Trial>({
      {R"({"version":"1.4.0","starts":4294967296,"failed_passes":0})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
  });
  expect_refusals<WentBack>({{"{}", "missing field `from` at line 1 column 2"}});
  expect_refusals<Kept>({{"{}", "missing field `envelope` at line 1 column 2"},
                         {R"([""])", "invalid length 1, expected struct Kept with 2 elements at line 1 column 4"}});
}

TEST(DrivesNote, ListOfRecords) {
  std::vector<KnownDrive> list = {
      {"A1B2", "Backup Disk", "/media/anna/Backup Disk", 1700000000, true, {"full"}, false},
      {"C3D4", "Stick", "/media/anna/Stick", 1690000000, false, {}, true}};
  std::string text = serialize_json(list).value();
  EXPECT_EQ(text,
            R"([{"id":"A1B2","name":"Backup Disk","path":"/media/anna/Backup Disk",)"
            R"("last_seen":1700000000,"here":true,"seen":["full"],"left":false},)"
            R"({"id":"C3D4","name":"Stick","path":"/media/anna/Stick","last_seen":1690000000,)"
            R"("here":false,"seen":[],"left":true}])");
  EXPECT_EQ(deserialize_json<std::vector<KnownDrive>>(text).value(), list);
  EXPECT_EQ(serialize_json(std::vector<KnownDrive>{}).value(), "[]");

  // Without `seen` and `left`: an empty list and false, written back in full.
  auto short_one = deserialize_json<std::vector<KnownDrive>>(
      R"([{"id":"E5","name":"N","path":"/m","last_seen":1,"here":false}])");
  ASSERT_TRUE(short_one) << short_one.error().message();
  EXPECT_EQ(serialize_json(*short_one).value(),
            R"([{"id":"E5","name":"N","path":"/m","last_seen":1,"here":false,"seen":[],"left":false}])");

  // One bad item spoils the whole list.
  expect_refusals<std::vector<KnownDrive>>({
      {R"([{"id":"E5","name":"N","path":"/m","last_seen":1,"here":true},)"
       R"({"id":"E6","name":"N","path":"/n","last_seen":1}])",
       "missing field `here` at line 1 column 110"},
      {R"({"id":"E5"})", "invalid type: map, expected a sequence at line 1 column 0"},
  });

  // A mount point that is not UTF-8 cannot be written: nothing is produced
  // for the whole list.
  list[1].path = "/media/anna/St\xfc" "ck";
  // The path's literal is split after \xfc because the following `c` is itself a hex digit and
  // would be taken into the escape. The first drive is still valid, yet the call must fail as a
  // whole and not return a partial list.
  auto bad = serialize_json(list);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
}

TEST(SkippedNote, KnownLeftOutWhenEmpty) {
  std::vector<excludes::SkipGroup> groups(2);
  // The two groups fill different lists, so the text shows both treatments of an empty one:
  // `models` and `largest` are written as [], while `known` is dropped.
  groups[0] = {"a build folder", 3, 120, 5000000, {}, {{"/home/anna/app/target", 4000000}}, {}, {}};
  groups[1] = {"marked to be left out", 1, 2, 30, {{"/home/anna/m/model.bin", 200000000}},
               {}, {"/home/anna/m"}, {}};
  std::string text = serialize_json(groups).value();
  EXPECT_EQ(text,
            R"([{"reason":"a build folder","folders":3,"files":120,"bytes":5000000,"models":[],)"
            R"("largest":[["/home/anna/app/target",4000000]]},)"
            R"({"reason":"marked to be left out","folders":1,"files":2,"bytes":30,)"
            R"("models":[["/home/anna/m/model.bin",200000000]],"largest":[],"known":["/home/anna/m"]}])");
  // A dropped `known` reads back as an empty list, so leaving it out loses nothing.
  EXPECT_EQ(deserialize_json<std::vector<excludes::SkipGroup>>(text).value(), groups);
  // By position, the four lists may be left off.
  EXPECT_EQ(deserialize_json<std::vector<excludes::SkipGroup>>(R"([["r",1,2,3]])").value(),
            (std::vector<excludes::SkipGroup>{{"r", 1, 2, 3, {}, {}, {}, {}}}));
  // A path and its size are a pair of exactly two elements. Of the group itself the reason and the
  // three counts are required; the message names all 8 elements although four are enough.
  expect_refusals<std::vector<excludes::SkipGroup>>({
      {R"([{"reason":"r","folders":1,"files":1,"bytes":1,"largest":[["/a"]]}])",
       "invalid length 1, expected a tuple of size 2 at line 1 column 64"},
      {R"([["r",1,1]])",
       "invalid length 3, expected struct SkipGroup with 8 elements at line 1 column 10"},
  });
}

}  // namespace
}  // namespace ferrolune::records
