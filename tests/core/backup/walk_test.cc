#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "core/select/marks.h"
#include "core/select/xattr.h"
#include "platform/fd.h"
#include "tests/core/backup/pass_fixture.h"

namespace ferrolune::backup::testing {
namespace {

using Walk = PassFixture;

const tree::Node* named(const tree::Tree& t, std::string_view name) { return t.find(name); }

TEST_F(Walk, WhatATreeHolds) {
  write("a", "lower");
  write("Z", "upper");
  fs::create_directories(src / "empty");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (src / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  fs::create_symlink("/nowhere/at/all", src / "dangling");

  repo::Snapshot s = pass(config()).value();
  ::close(sock);
  tree::Tree top = repo->load_tree(s.roots[0].tree).value();
  std::vector<std::string> names;
  for (const tree::Node& n : top.nodes) names.push_back(n.name);
  // Byte order; pipes and sockets are left out without a word.
  EXPECT_EQ(names, (std::vector<std::string>{"Z", "a", "dangling", "empty"}));
  EXPECT_EQ(s.stats.files, 2u);
  EXPECT_EQ(s.stats.errors, 0u);
  const auto& empty = std::get<tree::Folder>(named(top, "empty")->kind);
  EXPECT_EQ(empty.files, 0u);
  EXPECT_TRUE(repo->load_tree(empty.tree).value().nodes.empty());
  EXPECT_EQ(std::get<tree::Link>(named(top, "dangling")->kind).target, "/nowhere/at/all");
}

TEST_F(Walk, AChangedPathsPassListsOnlyWhatChanged) {
  for (int d = 0; d < 5; ++d) write("d" + std::to_string(d) + "/sub/f", std::to_string(d));
  repo::Snapshot first = pass(config()).value();
  EXPECT_EQ(first.stats.dirs, 11u);
  write("d3/sub/f", "changed");
  BackupConfig c = config();
  c.changed = ChangedSet({src / "d3" / "sub"});
  repo::Snapshot second = pass(c).value();
  // The root, d3 and d3/sub: the other folders were taken as they were.
  EXPECT_EQ(second.stats.dirs, 3u);
  EXPECT_EQ(second.stats.files, 5u);
  EXPECT_EQ(Progress::read(progress->files_read), 1u);
  EXPECT_EQ(stored(second.roots[0].tree), on_disk(src));
}

// A log appended to throughout the pass is saved as a state it truly had:
// the file as it was when the pass read it (or a clone of it, where the
// file system makes one), whole, never a mix of two moments. The backup's
// earlier version shows it only grows. The next pass reads it again.
TEST_F(Walk, AFileAppendedThroughoutThePassIsSavedAsItWasAndReadAgain) {
  write("busy.log", std::string(8'000'000, 'x'));
  write("quiet", "q");
  ASSERT_TRUE(pass(config()));
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    std::ofstream out(src / "busy.log", std::ios::app | std::ios::binary);
    for (int n = 0; !stop; ++n) {
      out << "line " << n << "\n" << std::flush;
      ++writes;
    }
  });
  // The writing is under way before the pass lists the folder.
  while (writes < 100) std::this_thread::yield();
  repo::Snapshot first = pass(config()).value();
  stop = true;
  writer.join();
  const tree::Tree top = repo->load_tree(first.roots[0].tree).value();
  const tree::Node* busy = top.find("busy.log");
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->is_whole());
  EXPECT_TRUE(progress->problems.copy().empty());
  const std::string saved = stored(first.roots[0].tree).at("busy.log");
  const std::string now = on_disk(src).at("busy.log");
  EXPECT_EQ(saved.size(), busy->size);
  EXPECT_EQ(now.compare(0, saved.size(), saved), 0);

  BackupConfig c = config();
  c.fresh = true;
  repo::Snapshot second = pass(c).value();
  EXPECT_EQ(Progress::read(progress->files_read), 1u);
  const tree::Tree after = repo->load_tree(second.roots[0].tree).value();
  EXPECT_TRUE(after.find("busy.log")->is_whole());
  EXPECT_EQ(stored(second.roots[0].tree), on_disk(src));
}

TEST_F(Walk, AFileOverTheSizeLimitWaitsAndKeepsItsPreviousVersion) {
  write("grows", "small");
  write("born-big", std::string(100, 'b'));
  BackupConfig roomy = config();
  roomy.excludes = excludes::Excludes(dir / "home", {}, {}, {}, {}, 1'000);
  ASSERT_TRUE(pass(roomy));

  write("grows", std::string(100, 'g'));
  BackupConfig tight = config();
  tight.excludes = excludes::Excludes(dir / "home", {}, {}, {}, {}, 50);
  tight.fresh = true;
  fs::remove(src / "born-big");
  write("new-big", std::string(100, 'n'));
  repo::Snapshot second = pass(tight).value();
  const tree::Tree top = repo->load_tree(second.roots[0].tree).value();
  // The earlier version stays; a file the backup never had is left out.
  ASSERT_TRUE(top.find("grows"));
  EXPECT_EQ(top.find("grows")->size, 5u);
  EXPECT_FALSE(top.find("new-big"));
  std::vector<PathSize> waiting = progress->waiting_for_ok.copy();
  std::sort(waiting.begin(), waiting.end());
  EXPECT_EQ(waiting, (std::vector<PathSize>{{(src / "grows").string(), 100},
                                            {(src / "new-big").string(), 100}}));
  EXPECT_EQ(second.stats.skipped, 2u);
  EXPECT_TRUE(progress->problems.copy().empty());
}

// A mark that appears on something the backup holds takes it out only where
// the person said such marks count; elsewhere it stays, and is listed.
TEST_F(Walk, AMarkLeavesOutWhatWasBackedUpOnlyWhereItIsHonoured) {
  const fs::path tagged = src / "proj" / "stuff";
  const fs::path doc = src / "proj" / "doc";
  const std::string tag = std::string(excludes::kCacheTagSignature) + "\n";
  const std::string time_machine(xattr::sys::kTimeMachine);
  write("proj/stuff/data/blob", "b");
  write("proj/doc", "d");
  // Never backed up: its mark leaves it out whatever is honoured.
  write("new-cache/CACHEDIR.TAG", tag);
  struct Case {
    const char* name;
    std::vector<fs::path> paths;
    std::set<std::string> reasons;
    bool tagged_stays;
    bool doc_stays;
  } cases[] = {
      {"nothing honoured", {}, {}, true, true},
      {"a path below the folder", {tagged / "data" / "blob"}, {}, false, true},
      {"the file's own path", {doc}, {}, true, false},
      {"a path above both", {src / "proj"}, {}, true, true},
      {"a sibling whose name begins the same", {src / "proj" / "stuff-old"}, {}, true, true},
      {"the cache tag's reason", {}, {std::string(excludes::kCacheTagged)}, false, true},
      {"the Time Machine reason", {}, {std::string(excludes::kTimeMachineExcluded)}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both backed up without their marks, then marked.
    fs::remove(tagged / "CACHEDIR.TAG");
    ::removexattr(doc.c_str(), time_machine.c_str());
    BackupConfig unmarked = config();
    unmarked.fresh = true;
    ASSERT_TRUE(pass(unmarked));
    write("proj/stuff/CACHEDIR.TAG", tag);
    ASSERT_EQ(::setxattr(doc.c_str(), time_machine.c_str(), "1", 1, 0), 0);

    BackupConfig marked = config();
    marked.fresh = true;
    marked.honoured_paths = c.paths;
    marked.honoured_reasons = c.reasons;
    repo::Snapshot s = pass(marked).value();
    const tree::Tree top = repo->load_tree(s.roots[0].tree).value();
    EXPECT_FALSE(top.find("new-cache"));
    const tree::Tree proj =
        repo->load_tree(std::get<tree::Folder>(top.find("proj")->kind).tree).value();
    EXPECT_EQ(proj.find("stuff") != nullptr, c.tagged_stays);
    EXPECT_EQ(proj.find("doc") != nullptr, c.doc_stays);

    std::vector<PathNote> want;
    if (c.tagged_stays) want.emplace_back(tagged.string(), excludes::kCacheTagged);
    if (c.doc_stays) want.emplace_back(doc.string(), excludes::kTimeMachineExcluded);
    std::vector<PathNote> kept = progress->kept_despite.copy();
    std::sort(want.begin(), want.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, want);
    EXPECT_EQ(progress->kept_out_list.copy().size(), size_t(!c.tagged_stays) + !c.doc_stays);
    const PathNote new_cache{(src / "new-cache").string(), excludes::kCacheTagged};
    EXPECT_EQ(progress->newly_marked_folders.copy(), std::vector<PathNote>{new_cache});
  }
}

// Moves a folder within `parent` by name, for paths too long to name whole.
void rename_in(const fs::path& parent, const std::string& from, const std::string& to) {
  platform::Fd at(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(at.ok());
  ASSERT_EQ(::renameat(at.get(), from.c_str(), at.get(), to.c_str()), 0);
}

TEST_F(Walk, AVanishedFolderStaysWhileANewOneBesideItWontOpen) {
  // A folder so deep that a new folder with a long name inside it is past
  // the longest path that opens, while its old name was not.
  fs::path parent = src;
  while (parent.native().size() < 4'060) {
    const size_t room = 4'060 - parent.native().size() - 1;
    parent /= std::string(std::clamp<size_t>(room, 1, 200), 'p');
  }
  const std::string rel = parent.lexically_relative(src).string();
  const std::string long_name(60, 'n');
  ASSERT_GT(parent.native().size() + 1 + long_name.size(), size_t(PATH_MAX));
  write(rel + "/old/f", "kept");
  ASSERT_TRUE(pass(config()));

  rename_in(parent, "old", long_name);
  repo::Snapshot unopened = pass(config()).value();
  std::map<std::string, std::string> files = stored(unopened.roots[0].tree);
  EXPECT_EQ(files[rel + "/old/f"], "kept");
  EXPECT_EQ(files.count(rel + "/" + long_name + "/"), 0u);
  EXPECT_EQ(unopened.stats.files, 1u);
  EXPECT_EQ(unopened.stats.errors, 1u);

  // Once the new folder opens, it stands for the vanished one.
  rename_in(parent, long_name, "moved");
  repo::Snapshot opened = pass(config()).value();
  files = stored(opened.roots[0].tree);
  EXPECT_EQ(files.count(rel + "/old/f"), 0u);
  EXPECT_EQ(files[rel + "/moved/f"], "kept");
  EXPECT_EQ(opened.stats.files, 1u);
}

// Inside a skipped folder the walk goes only the way to what the rules
// still keep: an included folder, or a repository the tally found.
TEST_F(Walk, InsideASkippedFolderOnlyWhatIsKeptIsSaved) {
  write("app/package.json", "{}");
  write("app/node_modules/pkg/index.js", "p");
  write("app/node_modules/mine/index.js", "m");
  write("app/node_modules/mine/.git/HEAD", "ref: refs/heads/main\n");
  write("app/node_modules/want/x.txt", "x");
  write("keep/tmp/junk", "j");
  write("keep/work.txt", "w");
  const fs::path home = dir / "home";
  // The dependencies' mark is honoured: otherwise what an earlier case
  // saved of them would stay, kept despite the mark.
  auto saved_paths = [&](excludes::Excludes rules) {
    BackupConfig c = config();
    c.honoured_paths = {src / "app/node_modules"};
    c.excludes = std::move(rules);
    repo::Snapshot s = pass(c).value();
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : stored(s.roots[0].tree)) paths.push_back(path);
    return paths;
  };
  using Paths = std::vector<std::string>;
  const Paths around = {"app/", "app/package.json", "keep/", "keep/tmp/", "keep/tmp/junk",
                        "keep/work.txt"};
  auto with = [&](Paths more) {
    more.insert(more.end(), around.begin(), around.end());
    std::sort(more.begin(), more.end());
    return more;
  };

  EXPECT_EQ(saved_paths(excludes::Excludes(home, {}, {}, {})), with({}));

  excludes::Excludes kept(home, {}, {}, {});
  kept.keep(src / "app/node_modules/mine/.git");
  EXPECT_EQ(saved_paths(std::move(kept)),
            with({"app/node_modules/", "app/node_modules/mine/", "app/node_modules/mine/.git/",
                  "app/node_modules/mine/.git/HEAD"}));

  EXPECT_EQ(saved_paths(excludes::Excludes(home, {}, {src / "app/node_modules/want"}, {})),
            with({"app/node_modules/", "app/node_modules/want/", "app/node_modules/want/x.txt"}));

  // A folder left out below an included one is left out, not saved empty.
  EXPECT_EQ(saved_paths(excludes::Excludes(home, {src / "keep/tmp"}, {src / "keep"}, {})),
            (Paths{"app/", "app/package.json", "keep/", "keep/work.txt"}));
}

}  // namespace
}  // namespace ferrolune::backup::testing
