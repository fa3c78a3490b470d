// Searching names and paths over snapshots: Unicode forms and case, scores
// and order, the limit and the total, deleted, left and away, a path whose
// kind changed, and folders that will not load.
#include <gtest/gtest.h>

#include <fstream>

#include "core/restore/history.h"
#include "tests/core/restore/saved_tree.h"

namespace ferrolune::history {
namespace {
using restore::testing::SavedBackup;
namespace fs = std::filesystem;

// Succeeds whenever it is asked, so the search runs to its end.
const Stop kGoOn = [] { return Result<void>(); };

class Search : public SavedBackup {
 protected:
  // Stores the folder's tree at once and keeps only its id in the node. Nested calls store the
  // inner folders first, since arguments are evaluated before the call. The file count is left at
  // 0 whatever the folder holds.
  tree::Node folder(std::string name, std::vector<tree::Node> nodes) {
    return {.name = std::move(name), .kind = tree::Folder{put_tree(std::move(nodes)), 0},
            .mode = 040755, .xattrs = {}};
  }
  // Keeps the order of the hits, so comparing the result checks ranking as well as which paths
  // were found.
  std::vector<std::string> paths(const Found& f) {
    std::vector<std::string> out;
    for (const Hit& h : f.hits) out.push_back(h.path);
    return out;
  }
};

TEST_F(Search, NamesInEitherUnicodeFormAndAnyCase) {
  // The same name twice: é as one character (C3 A9), and as a plain e followed by a combining
  // accent (CC 81). Only the composed form is saved, and both forms of the query must find it.
  const std::string nfc = "Caf\xC3\xA9.txt", nfd = "Cafe\xCC\x81.txt";
  repo::Snapshot s = save_roots({{"/Users/ann", put_tree({
      file_node(nfc, "1"), file_node("cafe", "2"), file_node("my cafe.txt", "3"),
      file_node("cafe.txt", "4"), folder("docs", {file_node("report.pdf", "5")})}), std::nullopt}});
  struct Case {
    std::string query;
    std::vector<std::string> hits;
  };
  // Accents count, so CAFE does not find the accented name. Spaces around a query are dropped, and
  // the exact name comes before names that start with or merely contain it. A query with a slash
  // is matched against the path: "docs/re" needs a name starting with "re" in docs, and "ann/"
  // gives everything below the root but not the root itself.
  for (const Case& c : {
           Case{"Cafe\xCC\x81", {"/Users/ann/" + nfc}},  // typed decomposed
           Case{"CAF\xC3\x89", {"/Users/ann/" + nfc}},    // capitals, composed
           Case{"  CAFE ", {"/Users/ann/cafe", "/Users/ann/cafe.txt", "/Users/ann/my cafe.txt"}},
           Case{"docs/re", {"/Users/ann/docs/report.pdf"}},
           Case{"ann/", {"/Users/ann/" + nfc, "/Users/ann/cafe", "/Users/ann/cafe.txt",
                         "/Users/ann/docs", "/Users/ann/my cafe.txt",
                         "/Users/ann/docs/report.pdf"}},
       }) {
    Found f = search(*repo, {s}, c.query, 200, kGoOn).value();
    EXPECT_EQ(paths(f), c.hits) << c.query;
    EXPECT_EQ(f.total, c.hits.size()) << c.query;
    // The root's tree and docs, read for every query, even when nothing in docs matches.
    EXPECT_EQ(f.folders_read, 2u);
  }
  (void)nfd;
  auto empty = search(*repo, {s}, " \t\xE2\x80\x83", 200, kGoOn);  // spaces, tab, em space
  // A query that is blank once trimmed is an error, not a match for every name.
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "say what to look for");
}

TEST_F(Search, LimitCutsButTotalCountsAndShallowFirst) {
  repo::Snapshot s = save_roots({{"/r", put_tree({
      folder("b", {file_node("note", "1")}), folder("a", {file_node("note", "2")}),
      file_node("note", "3")}), std::nullopt}});
  Found all = search(*repo, {s}, "note", 200, kGoOn).value();
  // The shallow note comes first although the tree lists it last; the two at equal depth follow by
  // path, a before b.
  EXPECT_EQ(paths(all), (std::vector<std::string>{"/r/note", "/r/a/note", "/r/b/note"}));
  // A limit of 0 still gives the best hit, and the total goes on counting all three.
  Found one = search(*repo, {s}, "note", 0, kGoOn).value();
  EXPECT_EQ(paths(one), (std::vector<std::string>{"/r/note"}));
  EXPECT_EQ(one.total, 3u);
}

TEST_F(Search, OlderSnapshotsGiveDeletedLeftOrAway) {
  const fs::path here = dir / "here";
  fs::create_directories(here);
  // On disk but missing from the newer snapshot: this is what makes a file left rather than
  // deleted.
  std::ofstream(here / "kept-on-disk") << "x";
  const std::string root = here.string();
  // This folder is never created, and its root carries a volume name, "vol", unlike the other
  // roots. Its file is expected to be away, not deleted, as the drive it was on isn't there to
  // look at.
  const std::string drive = (dir / "unplugged").string();
  repo::Snapshot old = save_roots({{root, put_tree({file_node("kept-on-disk", "a"),
                                                    file_node("k-gone", "b"),
                                                    file_node("k-current", "c")}), std::nullopt},
                                   {drive, put_tree({file_node("k-away", "d")}), "vol"}});
  repo::Snapshot now = save_roots({{root, put_tree({file_node("k-current", "c")}), std::nullopt}});
  Found f = search(*repo, {now, old}, "k", 200, kGoOn).value();
  std::map<std::string, Hit> by_path;
  for (const Hit& h : f.hits) by_path[h.path] = h;
  // Two hits for one path would collapse in the map, so four entries mean four different paths.
  // Stopping here also keeps the lookups below from quietly adding empty hits.
  ASSERT_EQ(by_path.size(), 4u);
  const Hit& current = by_path[root + "/k-current"];
  EXPECT_FALSE(current.deleted || current.left || current.away);
  // k-current is in both snapshots but gives a single hit, carrying the newer one's number.
  EXPECT_EQ(current.seq, now.seq);
  EXPECT_TRUE(by_path[root + "/kept-on-disk"].left);
  EXPECT_TRUE(by_path[drive + "/k-away"].away);
  const Hit& gone = by_path[root + "/k-gone"];
  EXPECT_TRUE(gone.deleted);
  // A deleted file points to the snapshot that still holds it.
  EXPECT_EQ(gone.seq, old.seq);
  EXPECT_EQ(f.hits.front().path, root + "/k-current");  // not deleted comes first
}

// A file that a folder of its name replaced (or a folder a file replaced)
// is a hit of its own beside what the path holds now, told apart from a
// file still on disk or deleted.
TEST_F(Search, APathThatChangedKindIsAHitForEachKind) {
  const fs::path here = dir / "here";
  // The disk agrees with the newer snapshot: letter is a folder and photos a file.
  fs::create_directories(here / "letter");
  std::ofstream(here / "photos") << "x";
  const std::string root = here.string();
  repo::Snapshot old = save_roots({{root, put_tree({file_node("letter", "draft"),
                                                    folder("photos", {file_node("a.jpg", "j")})}),
                                    std::nullopt}});
  repo::Snapshot now = save_roots({{root, put_tree({folder("letter", {file_node("page", "p")}),
                                                    file_node("photos", "x")}),
                                    std::nullopt}});
  struct Want {
    bool dir;
    uint64_t seq;
    bool kind_changed;
  };
  struct Case {
    std::string query;
    std::vector<Want> hits;
  };
  // What the path holds now comes first with kind_changed unset, then the older kind with it set.
  // The two rows cover both directions, file to folder and folder to file.
  const Case cases[] = {
      {"letter", {{true, now.seq, false}, {false, old.seq, true}}},
      {"photos", {{false, now.seq, false}, {true, old.seq, true}}},
  };
  for (const Case& c : cases) {
    Found f = search(*repo, {now, old}, c.query, 200, kGoOn).value();
    // Must stop the test on a mismatch, because the loop below indexes f.hits by the expected
    // count.
    ASSERT_EQ(f.hits.size(), c.hits.size()) << c.query;
    EXPECT_EQ(f.total, c.hits.size()) << c.query;
    for (size_t i = 0; i < c.hits.size(); ++i) {
      const Hit& h = f.hits[i];
      EXPECT_EQ(h.path, root + "/" + c.query) << c.query << i;
      EXPECT_EQ(h.dir, c.hits[i].dir) << c.query << i;
      EXPECT_EQ(h.seq, c.hits[i].seq) << c.query << i;
      EXPECT_EQ(h.kind_changed, c.hits[i].kind_changed) << c.query << i;
      EXPECT_FALSE(h.deleted || h.left || h.away) << c.query << i;
    }
  }
}

TEST_F(Search, UnchangedFoldersAreReadOnceAndFailuresCounted) {
  Id16 tree = put_tree({folder("sub", {file_node("x", "1")})});
  std::vector<repo::Snapshot> same{save_roots({{"/r", tree, std::nullopt}}),
                                   save_roots({{"/r", tree, std::nullopt}}),
                                   save_roots({{"/elsewhere", tree, std::nullopt}})};
  Found f = search(*repo, same, "x", 200, kGoOn).value();
  // Two folders, the root's tree and sub, for each of two paths: /r is read once for its two
  // snapshots, /elsewhere once more, so 2 + 2 = 4.
  EXPECT_EQ(f.folders_read, 4u);  // the same tree under another path is read again
  // One hit for /r/sub/x, shared by two snapshots, and one for /elsewhere/sub/x.
  EXPECT_EQ(f.total, 2u);

  // No tree was stored under this id, so the root can't be loaded. When it is the only root the
  // whole search fails; beside one that loads, it only adds to folders_unread.
  repo::Snapshot broken = save_roots({{"/b", Id16{1}, std::nullopt}});
  auto none = search(*repo, {broken}, "x", 200, kGoOn);
  ASSERT_FALSE(none);
  repo::Snapshot partly = save_roots({{"/b", Id16{1}, std::nullopt}, {"/r", tree, std::nullopt}});
  Found some = search(*repo, {partly}, "x", 200, kGoOn).value();
  EXPECT_EQ(some.folders_unread, 1u);
  EXPECT_EQ(some.folders_read, 2u);
  EXPECT_EQ(paths(some), (std::vector<std::string>{"/r/sub/x"}));

  int asked = 0;
  // Lets the first question pass and fails the second, so the search has to ask more than once
  // while running and hand back the callback's own error.
  auto stopped = search(*repo, same, "x", 200, [&]() -> Result<void> {
    if (++asked == 2) return fail("enough");
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "enough");
}

TEST(LowercaseName, AsciiAndUnicode) {
  // Starts non-empty to show that the result replaces what was there instead of being appended.
  std::string scratch = "old";
  lowercase_name("ReadMe.TXT", scratch);
  EXPECT_EQ(scratch, "readme.txt");
  lowercase_name("\xC3\x89t\xC3\xA9", scratch);  // Été
  EXPECT_EQ(scratch, "\xC3\xA9t\xC3\xA9");
  // Not UTF-8: each bad byte becomes a character of its own, so that names
  // differing only there stay apart.
  lowercase_name("A\xFF", scratch);
  // The bad byte FF becomes U+10FFFF, that is 0x10FF00 plus the byte's value.
  EXPECT_EQ(scratch, "a\xF4\x8F\xBF\xBF");
  lowercase_name("\xC3\x89T\xE9\xC3\x89", scratch);
  // E9 would open a three-byte character, but C3 can't continue it, so E9 alone is replaced, by
  // U+10FFE9, and the É after it is still read and lowercased.
  EXPECT_EQ(scratch, "\xC3\xA9t\xF4\x8F\xBF\xA9\xC3\xA9");
  std::string other;
  lowercase_name("caf\xE8", other);
  lowercase_name("caf\xE9", scratch);
  // E8 and E9 become U+10FFE8 and U+10FFE9; one shared replacement character would make these two
  // names equal.
  EXPECT_NE(scratch, other);
}

}  // namespace
}  // namespace ferrolune::history
