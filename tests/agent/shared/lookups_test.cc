// The folder listing and the saved lookup over snapshots saved by hand: what
// each path gives, how roots that share a folder merge, what `ls` says where
// there is no folder, which snapshot counts as this computer's newest, which
// are this computer's, and when a restore names the computer it came from.
#include "agent/shared/lookups.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/json_record.h"
#include "tests/core/restore/saved_tree.h"

namespace ferrolune::daemon {
namespace {

// The lookup as the reply writes it.
json::Value saved_json(repo::Repo& repo, std::string_view path) {
  return json::serialize_value(saved_of(repo, path).value()).value();
}

using restore::testing::SavedBackup;

records::LsEntry entry(std::string name, bool dir, uint64_t size, int64_t mtime) {
  return records::LsEntry{dir, mtime, std::move(name), std::nullopt, size};
}

class Lookups : public SavedBackup {
 protected:
  tree::Node folder(std::string name, std::vector<tree::Node> nodes, int64_t mtime = 0) {
    uint64_t size = 0;
    for (const tree::Node& n : nodes) size += n.size;
    return tree::Node{.name = std::move(name), .kind = tree::Folder{put_tree(std::move(nodes)), 0},
                      .mode = 040755, .size = size, .mtime = mtime, .xattrs = {}};
  }
  repo::Root root(std::string path, std::vector<tree::Node> nodes,
                  std::optional<std::string> volume = std::nullopt) {
    return repo::Root{std::move(path), put_tree(std::move(nodes)), std::move(volume)};
  }
  // `ls` of `path` in `s`, as asked for by its number.
  Result<records::LsReply> listing(const repo::Snapshot& s, std::string_view path) {
    const std::vector<repo::Snapshot> list = FL_TRY(repo->snapshots(true));
    return listing_of(*repo, list, s,
                      records::LsRequest{std::string(path), s.seq, std::nullopt, std::nullopt});
  }
  // The listing's names with "/" after folders, or the failure's text.
  std::string listed(const repo::Snapshot& s, std::string_view path) {
    auto reply = listing(s, path);
    if (!reply) return "error: " + reply.error().full();
    std::string out;
    for (const records::LsEntry& e : reply->entries) out += e.name + (e.dir ? "/" : "") + " ";
    return out;
  }
};

TEST_F(Lookups, AFolderAsTheSnapshotSavedIt) {
  tree::Node letter = file_node("letter.txt", "dear", 11);
  tree::Node deep = file_node("deep.bin", "0123456789", 22);
  tree::Node docs = folder("docs", {deep, folder("inner", {})}, 33);
  repo::Snapshot s = save_roots({root("/home/ann", {letter, docs, file_node("\xff.txt", "x")})});

  // The root itself lists its top level, with each entry's whole form.
  auto top = listing(s, "/home/ann");
  ASSERT_TRUE(top) << top.error().full();
  ASSERT_EQ(top->entries.size(), 3u);
  EXPECT_EQ(top->entries[0], entry("docs", true, 10, 33));
  EXPECT_EQ(top->entries[1], entry("letter.txt", false, 4, 11));
  EXPECT_EQ(top->entries[2].name, "\xef\xbf\xbd.txt");  // bad UTF-8 replaced

  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"/home/ann/", "docs/ letter.txt \xef\xbf\xbd.txt "},
      {"/home/ann/docs", "deep.bin inner/ "},
      {"/home/ann//docs/", "deep.bin inner/ "},
      {"/home/ann/docs/inner", ""},
      {"/home/ann/letter.txt",
       fmt::format("error: /home/ann/letter.txt is a file in snapshot {0}, not a folder. "
                   "`ferrolune versions /home/ann/letter.txt` lists its saved versions, and "
                   "`ferrolune restore /home/ann/letter.txt --to <folder> --at {0}` brings it back",
                   s.seq)},
      {"/home/ann/docs/deep.bin/x", "error: that isn't a folder"},
      {"/home/ann/missing", "error: that folder isn't in this version"},
      {"/home/ann/docs/..", "error: that folder isn't in this version"},
      {"/home/annie", "error: that folder isn't in this backup"},
      {"/home", "error: that folder isn't in this backup"},
      {"home/ann", "error: that folder isn't in this backup"},
  };
  for (const Case& c : cases) EXPECT_EQ(listed(s, c.path), c.want) << c.path;

  EXPECT_EQ(listed(save_roots({}), "/home/ann"), "error: that folder isn't in this backup");
  // A tree that doesn't load is the failure, whatever the path.
  repo::Snapshot broken = save_roots({{"/home/ann", Id16{7}, std::nullopt}});
  EXPECT_FALSE(listing(broken, "/home/ann/docs"));
}

TEST_F(Lookups, RootsThatShareAFolderMergeFirstRootFirst) {
  tree::Node a1 = file_node("a", "first", 1);
  tree::Node a2 = file_node("a", "second one", 2);
  repo::Snapshot s = save_roots({
      root("/Volumes/Data", {a1, file_node("only-1", "x")}, "disk-1"),
      root("/Volumes/Data", {a2, folder("only-2", {})}, "disk-2"),
      root("/home/ann", {folder("p", {file_node("deep", "x")}), file_node("f", "x")}),
      root("/home/ann/p", {file_node("deep", "y"), file_node("later", "z")}),
  });
  EXPECT_EQ(listed(s, "/Volumes/Data"), "a only-1 only-2/ ");
  auto merged = listing(s, "/Volumes/Data");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->entries[0].size, 5u);  // the first root's "a"
  // A folder inside one root that is another root of its own.
  EXPECT_EQ(listed(s, "/home/ann/p"), "deep later ");
  // Missing from one root but held by the next.
  EXPECT_EQ(listed(s, "/Volumes/Data/only-2"), "");
  // A file in the first root's place doesn't stop the second's folder.
  repo::Snapshot clash = save_roots({root("/d", {file_node("x", "1")}, "v1"),
                                     root("/d", {folder("x", {file_node("in", "2")})}, "v2")});
  EXPECT_EQ(listed(clash, "/d/x"), "in ");
}

TEST_F(Lookups, SavedLooksInThisComputersNewestSnapshot) {
  const std::string other(32, 'b');
  tree::Node f = file_node("f", "x", -5);
  repo::Root ann = root("/home/ann", {folder("d", {f})});

  // Only another computer's snapshot: nothing of this Mac's, so no seq.
  save_roots({ann}, other, "bob");
  EXPECT_EQ(saved_json(*repo, "/home/ann/d/f"), (json::Value{{"found", false}}));

  repo::Snapshot mine = save_roots({ann});
  struct Case {
    std::string path;
    json::Value want;
  };
  const Case cases[] = {
      {"/home/ann/d/f", {{"found", true}, {"seq", mine.seq}, {"mtime_ns", -5}}},
      {"/home/ann/d", {{"found", true}, {"seq", mine.seq}, {"mtime_ns", 0}}},
      {"/home/ann/d/g", {{"found", false}, {"seq", mine.seq}}},
      {"/home/ann", {{"found", false}, {"seq", mine.seq}}},  // a root has no node
      {"/elsewhere/f", {{"found", false}, {"seq", mine.seq}}},
  };
  for (const Case& c : cases) EXPECT_EQ(saved_json(*repo, c.path), c.want) << c.path;

  // Another computer saving later changes nothing; this Mac's newer
  // snapshot without the file does.
  save_roots({root("/home/ann", {})}, other, "bob");
  EXPECT_EQ(saved_json(*repo, "/home/ann/d/f")["found"], true);
  repo::Snapshot emptied = save_roots({root("/home/ann", {folder("d", {})})});
  EXPECT_EQ(saved_json(*repo, "/home/ann/d/f"),
            (json::Value{{"found", false}, {"seq", emptied.seq}}));
}

// Where `ls` can't list the folder, what it says leads on: a path the
// snapshot holds as a file names what reaches the file, with the snapshot's
// `--at`; a folder only another computer's newest holds names that
// snapshot, unless a snapshot was asked for.
TEST_F(Lookups, WhatLsSaysWhereThereIsNoFolder) {
  const std::string bob(32, 'b');
  tree::Node letter = file_node("letter.txt", "dear", 11);
  repo::Snapshot mine = save_roots({root("/home/ann", {letter, folder("docs", {})})});
  repo::Snapshot bobs = save_roots({root("/home/ann", {folder("work", {letter})}),
                                    root("/home/bob", {folder("music", {})})},
                                   bob, "bob");
  // Another computer's snapshot that shares this one's number.
  next_seq = mine.seq;
  repo::Snapshot shared = save_roots({root("/home/ann", {letter})}, bob, "bob");
  const std::vector<repo::Snapshot> list{mine, shared, bobs};
  auto said = [&](const repo::Snapshot& chosen, std::string path, std::optional<uint64_t> seq) {
    records::LsRequest request{path, seq, std::nullopt, std::nullopt};
    auto reply = listing_of(*repo, list, chosen, request);
    return reply ? std::string("listed") : reply.error().full();
  };
  const std::string spelled = restore::At::spelled(mine);
  struct Case {
    const char* name;
    const repo::Snapshot& chosen;
    std::string path;
    std::optional<uint64_t> seq;
    std::string want;
  };
  const Case cases[] = {
      {"a file", mine, "/home/ann/letter.txt", std::nullopt,
       fmt::format("/home/ann/letter.txt is a file in snapshot {0}, not a folder. `ferrolune "
                   "versions /home/ann/letter.txt` lists its saved versions, and `ferrolune "
                   "restore /home/ann/letter.txt --to <folder> --at {0}` brings it back",
                   spelled)},
      {"below a file", mine, "/home/ann/letter.txt/x", std::nullopt, "that isn't a folder"},
      {"outside this computer's folders", mine, "/home/bob/music", std::nullopt,
       fmt::format("this computer hasn't saved that folder. bob's snapshot {0} has it, and "
                   "`--at {0}` lists it",
                   bobs.seq)},
      {"inside one of them", mine, "/home/ann/work", std::nullopt,
       fmt::format("this computer hasn't saved that folder. bob's snapshot {0} has it, and "
                   "`--at {0}` lists it",
                   bobs.seq)},
      {"nowhere", mine, "/home/ann/none", std::nullopt, "that folder isn't in this version"},
      {"a snapshot asked for", mine, "/home/bob/music", mine.seq,
       "that folder isn't in this backup"},
      {"another computer's", bobs, "/home/ann/docs", std::nullopt,
       "that folder isn't in this version"},
  };
  for (const Case& c : cases) EXPECT_EQ(said(c.chosen, c.path, c.seq), c.want) << c.name;
}

// The `snapshots` reply says which snapshots are this computer's, so that
// the front end can name the computer of the others.
TEST_F(Lookups, SnapshotsSayWhichAreThisComputers) {
  repo::Snapshot theirs = save_roots({}, std::string(32, 'b'), "bob");
  repo::Snapshot mine = save_roots({});
  auto reply = snapshots_for(*repo, {});
  ASSERT_TRUE(reply) << reply.error().full();
  EXPECT_EQ(reply->records, (std::vector<repo::Snapshot>{theirs, mine}));
  EXPECT_EQ(reply->own, std::vector<std::string>{mine.id});
}

// A restore says which computer it came from only when it found another
// computer's snapshot by itself; a snapshot asked for by number is what was
// asked for. A snapshot saved without an install id counts by its host.
TEST_F(Lookups, ARestoreNamesAnotherComputerOnlyWhenItChoseOne) {
  repo::Snapshot theirs = save_roots({root("/home/ann", {})}, std::string(32, 'b'), "bob");
  repo::Snapshot mine = save_roots({root("/home/ann", {})});
  repo::Snapshot old_theirs = theirs, old_mine = mine;
  old_theirs.install.clear();
  old_mine.install.clear();
  old_mine.host = repo->computer_id();
  struct Case {
    const char* name;
    const repo::Snapshot& chosen;
    bool named;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"another's, found", theirs, false, "bob"},
      {"another's, asked for", theirs, true, std::nullopt},
      {"this computer's", mine, false, std::nullopt},
      {"another's without an install id", old_theirs, false, "bob"},
      {"this computer's without an install id", old_mine, false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(restored_from(*repo, c.chosen, c.named), c.want) << c.name;
}

}  // namespace
}  // namespace ferrolune::daemon
