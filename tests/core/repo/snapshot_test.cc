// The snapshot record and the markers as stored: golden JSON texts, what the
// readers refuse, and the sealed objects.
#include "core/repo/snapshot.h"

#include <gtest/gtest.h>

#include "core/repo/markers.h"
#include "tests/core/repo/sample_snapshot.h"

namespace ferrolune::repo {
namespace {

using json::deserialize_json;
using json::serialize_json;

const auto& kTree = testing::kSampleTree;
const auto& kZeroTree = testing::kSampleZeroTree;
// The seconds are written as the integer 3 on purpose: the reader must take it for a
// floating-point field, and the writer gives it back as 3.0.
const char kStats[] = R"({"files":1,"dirs":1,"bytes":1,"new_bytes":0,"uploaded_bytes":0,)"
                      R"("skipped":0,"errors":0,"seconds":3})";
const std::string kName = "0123456789abcdef0123456789abcdef";

Snapshot sample() { return testing::sample_snapshot(); }

// Pins the stored text character for character, so a renamed or reordered field shows at once. A
// root without a volume leaves the key out, while the second root writes it. Doubled braces are
// fmt's escape for single ones.
TEST(SnapshotForm, GoldenText) {
  const std::string text = fmt::format(
      R"({{"id":"{}","seq":42,"time_unix":1700000000,"host":"anna-laptop","install":"c-77",)"
      R"("roots":[{{"path":"/home/anna","tree":{}}},)"
      R"({{"path":"/media/anna/Photos","tree":{},"volume":"5E1F-0001"}}],)"
      R"("stats":{{"files":10,"dirs":2,"bytes":5000,"new_bytes":300,"uploaded_bytes":200,)"
      R"("skipped":1,"errors":0,"seconds":12.5}},"tool":"ferrolune 1.4.0"}})",
      kName, kTree, kZeroTree);
  EXPECT_EQ(serialize_json(sample()).value(), text);
  EXPECT_EQ(deserialize_json<Snapshot>(text).value(), sample());
  // The array form, field by field in declaration order.
  EXPECT_EQ(deserialize_json<Snapshot>(fmt::format(
                R"(["{}",42,1700000000,"anna-laptop","c-77",[["/home/anna",{},null],)"
                R"(["/media/anna/Photos",{},"5E1F-0001"]],[10,2,5000,300,200,1,0,12.5],)"
                R"("ferrolune 1.4.0"])",
                kName, kTree, kZeroTree))
                .value(),
            sample());
}

// A missing id or install reads as an empty string, and a volume that is null or left out reads as
// none. The second root is in array form with its last element missing, and the unknown field
// `later` is skipped. Writing the result again shows which of these defaults appear in the text.
TEST(SnapshotForm, DefaultsAndShortForms) {
  auto s = deserialize_json<Snapshot>(fmt::format(
      R"({{"seq":1,"time_unix":2,"host":"h","roots":[{{"path":"/a","tree":{},"volume":null}},)"
      R"(["/b",{}]],"stats":{},"tool":"t","later":{{}}}})",
      kTree, kZeroTree, kStats));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->id, "");
  EXPECT_EQ(s->install, "");
  EXPECT_EQ(s->roots.at(0).volume, std::nullopt);
  EXPECT_EQ(s->roots.at(1).volume, std::nullopt);
  EXPECT_EQ(s->stats.seconds, 3.0);
  std::string text = serialize_json(*s).value();
  // The first 52 characters end right after the install key, so an empty id and install are still
  // written, unlike an absent volume or empty folders.
  EXPECT_EQ(text.substr(0, 52), R"({"id":"","seq":1,"time_unix":2,"host":"h","install":)");
  EXPECT_NE(text.find(R"("roots":[{"path":"/a","tree":[1,)"), std::string::npos) << text;
  EXPECT_EQ(text.find("volume"), std::string::npos) << text;
  EXPECT_EQ(text.find("folders"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("seconds":3.0})"), std::string::npos) << text;
  // The folders on a root's path, written once a pass found them.
  s->roots.at(1).folders = {{040755, -5}, {040700, 1'700'000'000'123'456'789}};
  text = serialize_json(*s).value();
  // Modes are given in octal above and written in decimal: 040755 is 16384 + 493 = 16877, and
  // 040700 is 16384 + 448 = 16832. The time is signed, so -5, a moment before 1970, survives the
  // round trip, and nanoseconds keep all their digits.
  EXPECT_NE(text.find(R"(,"folders":[{"mode":16877,"mtime":-5},)"
                      R"({"mode":16832,"mtime":1700000000123456789}]})"),
            std::string::npos)
      << text;
  EXPECT_EQ(deserialize_json<Snapshot>(text).value(), *s);

  Snapshot empty_roots = sample();
  empty_roots.roots.clear();
  std::string no_roots = serialize_json(empty_roots).value();
  // An empty list of roots is written as [], not left out as empty folders are.
  EXPECT_NE(no_roots.find(R"("roots":[],)"), std::string::npos);
  EXPECT_EQ(deserialize_json<Snapshot>(no_roots).value(), empty_roots);
}

// Each text breaks one rule, and the error must name that rule. Only the start of the message is
// compared, so what the reader adds after it is free to differ.
TEST(SnapshotForm, ReaderRefusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  // These fields have no braces of their own, so that a case can splice them into an object: in
  // the format strings `{{{}` becomes an opening brace followed by this text. The first case then
  // adds a second `seq`.
  const std::string head = R"("seq":1,"time_unix":2,"host":"h")";
  const Case kCases[] = {
      {fmt::format(R"({{{},"seq":3,"roots":[],"stats":{},"tool":"t"}})", head, kStats),
       "duplicate field `seq`"},
      {fmt::format(R"({{{},"roots":[],"stats":{}}})", head, kStats), "missing field `tool`"},
      {R"("snapshot")", R"(invalid type: string "snapshot", expected struct Snapshot)"},
      {fmt::format(R"({{{},"roots":[7],"stats":{},"tool":"t"}})", head, kStats),
       "invalid type: integer `7`, expected struct Root"},
      {fmt::format(R"({{{},"roots":[],"stats":[1,2],"tool":"t"}})", head),
       "invalid length 2, expected struct SnapshotStats with 8 elements"},
      {fmt::format(R"({{{},"roots":[{{"path":"/a","tree":[1,2]}}],"stats":{},"tool":"t"}})",
                   head, kStats),
       "invalid length 2, expected an array of length 16"},
      {fmt::format(R"({{"seq":1,"time_unix":-2,"host":"h","roots":[],"stats":{},"tool":"t"}})",
                   kStats),
       "invalid value: integer `-2`, expected u64"},
  };
  for (const Case& c : kCases) {
    auto r = deserialize_json<Snapshot>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
  }
}

// Each snapshot is written as a pair of name and number, not as an object. Both lists are required
// even when empty, which is why PruneNote{} writes two empty arrays, while unknown fields and
// another field order are accepted.
TEST(PruneNoteForm, GoldenTextAndRefusals) {
  PruneNote note{{{kName, 7}, {std::string(32, 'f'), 8}}, {std::string(32, 'a')}};
  const std::string text = fmt::format(R"({{"snapshots":[["{}",7],["{}",8]],"segments":["{}"]}})",
                                       kName, std::string(32, 'f'), std::string(32, 'a'));
  EXPECT_EQ(serialize_json(note).value(), text);
  EXPECT_EQ(deserialize_json<PruneNote>(text).value(), note);
  EXPECT_EQ(serialize_json(PruneNote{}).value(), R"({"snapshots":[],"segments":[]})");
  EXPECT_EQ(deserialize_json<PruneNote>(R"([[["x",1]],["s"]])").value(),
            (PruneNote{{{"x", 1}}, {"s"}}));
  EXPECT_EQ(deserialize_json<PruneNote>(R"({"segments":[],"later":1,"snapshots":[]})").value(),
            PruneNote{});

  // In `[[]]` the outer array is the note itself, holding one list where two are needed. A pair
  // with a single element fails on its own length in the same way.
  const std::pair<std::string, std::string> kRefused[] = {
      {R"({"snapshots":[]})", "missing field `segments`"},
      {R"({"snapshots":[],"segments":[],"segments":[]})", "duplicate field `segments`"},
      {R"({"snapshots":[["x"]],"segments":[]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"snapshots":[["x",-1]],"segments":[]})", "invalid value: integer `-1`, expected u64"},
      {R"([[]])", "invalid length 1, expected struct PruneNote with 2 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct PruneNote"},
  };
  for (const auto& [input, error] : kRefused) {
    auto r = deserialize_json<PruneNote>(input);
    ASSERT_FALSE(r) << input;
    EXPECT_TRUE(r.error().message().starts_with(error)) << r.error().message();
  }
}

// The name a snapshot is stored under is checked against the id sealed inside it. Without an id
// inside, the snapshot takes the name it was opened by, so the nameless one comes back equal to
// the full sample.
TEST(SnapshotObject, OpensOnlyUnderItsOwnName) {
  keys::Keys keys = keys::Keys::generate();
  Snapshot s = sample();
  EXPECT_EQ(open_snapshot(keys, kName, seal_snapshot(keys, s).value()).value(), s);

  Snapshot nameless = s;
  nameless.id.clear();
  EXPECT_EQ(open_snapshot(keys, kName, seal_snapshot(keys, nameless).value()).value(), s);

  // Moved under another name, a snapshot is not what it claims.
  std::string other(32, 'e');
  EXPECT_FALSE(open_snapshot(keys, other, seal_snapshot(keys, s).value()));
  EXPECT_FALSE(open_snapshot(keys, kName, seal_snapshot(keys::Keys::generate(), s).value()));
  // An object of another kind is refused here although its keys are right. The next line has the
  // right kind as well, but its text lacks required fields.
  EXPECT_FALSE(open_snapshot(keys, kName, keys.seal("taken back", as_bytes("{}"))));
  EXPECT_FALSE(open_snapshot(keys, kName, keys.seal(kSnapshotKind, as_bytes(R"({"seq":1})"))));
}

// The kind an object was sealed under decides how its text is read: a name, a space and a number
// for "taken back", JSON for "pruned". Whatever fits neither becomes Unreadable instead of an
// error, be it a wrong kind, foreign keys or bytes that were not sealed at all. The number may
// have a plus sign but no minus and no trailing letters, and the name before the space may be
// empty, so " 3" gives an empty name and 3.
TEST(MarkerObject, ReadAsTakenBackThenAsPruneNote) {
  keys::Keys keys = keys::Keys::generate();
  auto taken_back = [&](std::string_view text) { return keys.seal("taken back", as_bytes(text)); };
  auto pruned = [&](std::string_view text) { return keys.seal("pruned", as_bytes(text)); };
  // A note with segments but no snapshots is still a full prune note, as both lists are present in
  // its text.
  PruneNote only_segments{{}, {std::string(32, 'a')}};
  using M = Marker;
  const std::pair<Bytes, Marker> kCases[] = {
      {seal_taken_back(keys, kName, 12), M{M::TakenBack{kName, 12}}},
      {taken_back(kName + " +12"), M{M::TakenBack{kName, 12}}},
      {taken_back(" 3"), M{M::TakenBack{"", 3}}},
      {taken_back(kName + "12"), M{M::Unreadable{}}},
      {taken_back(kName + " 1x"), M{M::Unreadable{}}},
      {taken_back(kName + " -1"), M{M::Unreadable{}}},
      {taken_back(kName + " \xff"), M{M::Unreadable{}}},
      {seal_prune_note(keys, only_segments).value(),
       M{M::Pruned{std::make_shared<const PruneNote>(only_segments)}}},
      {pruned(R"({"snapshots":[]})"), M{M::Unreadable{}}},
      {pruned("3 4"), M{M::Unreadable{}}},
      {keys.seal("snapshot", as_bytes(kName + " 12")), M{M::Unreadable{}}},
      {seal_taken_back(keys::Keys::generate(), kName, 12), M{M::Unreadable{}}},
      {Bytes(10), M{M::Unreadable{}}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // The case number is printed because sealed bytes would not tell a reader which row failed.
    EXPECT_EQ(read_marker(keys, kCases[i].first), kCases[i].second) << "case " << i;
  }
}

}  // namespace
}  // namespace ferrolune::repo
