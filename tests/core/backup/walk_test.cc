#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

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

TEST_F(Walk, AFileWrittenThroughoutThePassIsMarkedAndReadAgain) {
  write("busy.log", std::string(8'000'000, 'x'));
  write("quiet", "q");
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    std::ofstream out(src / "busy.log", std::ios::app | std::ios::binary);
    while (!stop) {
      out << "more" << std::flush;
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
  EXPECT_FALSE(busy->is_whole());
  const auto problems = progress->problems.copy();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].first, (src / "busy.log").string());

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
  auto saved_paths = [&](excludes::Excludes rules) {
    BackupConfig c = config();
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
