// Restores onto a small disk of their own (a 12 MiB tmpfs outside the home
// folder), with the real binary as a throwaway user at a terminal, with no
// agent (the front end restores itself) and through the agent: a restore
// that can't fit is refused before anything is written, saying what it
// needs and what is free; a sparse file bigger than the disk, which fits,
// is not refused, while three names of one file, which come back as three
// files, are when only one would fit; a restore that runs out of room part
// way says the disk is full and leaves no temporary behind, and what was at
// the name stays; the next restore to that disk has its room; and a
// restore over a file edited there says that it replaced it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/sizes.h"
#include "core/select/leftover.h"
#include "tests/e2e/big_backup.h"
#include "tests/support/private_mount.h"

namespace ferrolune::testing {
namespace {

class RestoreRoom : public BigBackup {
 protected:
  void set_up_backup() override {
    if (auto refused = disk_.mount("12m", user_->uid(), user_->gid())) GTEST_SKIP() << *refused;
    ASSERT_EQ(init_local(store()).size(), 24u) << last_screen_;
  }
  fs::path disk() const { return disk_.path(); }
  fs::path docs() const { return home() / "Documents"; }

  // Two passes, each with another medium.bin of 6 MB (the first's kept in
  // `medium_before_`), and in both a sparse file of 64 MiB that holds 1 MB,
  // a file of 20 MB and a folder of 40 files of 20 kB.
  void back_up_twice() {
    fs::create_directories(docs() / "folder");
    for (int i = 0; i < 40; ++i) {
      written(docs() / "folder" / ("file" + std::to_string(i)), 20'000, 100 + i);
    }
    written(docs() / "big.bin", 20'000'000, 1);
    {
      // Its data: the start and the end of another file's noise.
      const std::string data = written(docs() / "sparse.bin", 1'000'000, 2);
      fs::resize_file(docs() / "sparse.bin", 0);
      fs::resize_file(docs() / "sparse.bin", 64 << 20);
      std::fstream f(docs() / "sparse.bin", std::ios::binary | std::ios::in | std::ios::out);
      f.write(data.data(), 500'000);
      f.seekp((64 << 20) - 500'000);
      f.write(data.data() + 500'000, 500'000);
    }
    medium_before_ = written(docs() / "medium.bin", 6'000'000, 3);
    fs::create_directories(docs() / "linked");
    written(docs() / "linked/one", 5'000'000, 5);
    fs::create_hard_link(docs() / "linked/one", docs() / "linked/two");
    fs::create_hard_link(docs() / "linked/one", docs() / "linked/three");
    RunResult first = run_with_input(*user_, {"backup-now"}, "");
    ASSERT_EQ(first.status, 0) << first.err;
    written(docs() / "medium.bin", 6'000'000, 4);
    RunResult second = run_with_input(*user_, {"backup-now"}, "");
    ASSERT_EQ(second.status, 0) << second.err;
  }
  // The agent runs no pass meanwhile, so that `--at 1` stays the first.
  void start_paused_agent() {
    ASSERT_NO_FATAL_FAILURE(start_agent());
    RunResult paused = run_with_input(*user_, {"pause"}, "");
    ASSERT_EQ(paused.status, 0) << paused.err;
  }
  int restore(const std::string& what, const fs::path& to, std::string* screen,
              std::vector<std::string> more = {}) {
    std::vector<std::string> args{"restore", (docs() / what).string(), "--to", to.string()};
    args.insert(args.end(), more.begin(), more.end());
    return at_terminal(args, screen);
  }
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(disk())) {
      if (restore::is_leftover_name(e.path().filename().string())) found.push_back(e.path());
    }
    return found;
  }

  // What a person meets, the same with the agent and without.
  void restore_onto_the_small_disk() {
    std::string screen;
    // Holes take no room: 64 MiB that hold 1 MB fit.
    ASSERT_EQ(restore("sparse.bin", disk() / "s", &screen), 0) << screen;
    EXPECT_EQ(summary_of(screen), "Restored 1 file, 67 MB.\r\n");
    EXPECT_EQ(read(disk() / "s/sparse.bin"), read(docs() / "sparse.bin"));

    // 20 MB don't: refused, and nothing is written.
    const uint64_t free = fs::space(disk()).available;
    EXPECT_EQ(restore("big.bin", disk() / "big", &screen), 1) << screen;
    EXPECT_EQ(screen, "Error: there isn't room for this restore: it needs 20 MB, and the disk that "
                      "holds " + (disk() / "big").string() + " has " + sizes::format_size(free) +
                          " free. Free up some space there, or restore somewhere else\r\n");
    EXPECT_FALSE(fs::exists(disk() / "big"));

    // Three names of one file of 5 MB come back as three files, which
    // don't fit, though one would.
    EXPECT_EQ(restore("linked", disk() / "linked", &screen), 1) << screen;
    EXPECT_EQ(screen, "Error: there isn't room for this restore: it needs 15 MB, and the disk that "
                      "holds " + (disk() / "linked").string() + " has " + sizes::format_size(free) +
                          " free. Free up some space there, or restore somewhere else\r\n");
    EXPECT_FALSE(fs::exists(disk() / "linked"));

    // The older medium.bin fits; the newer one fits in its place, but not
    // beside it while it is written: it fails part way, and the disk is as
    // it was.
    ASSERT_EQ(restore("medium.bin", disk() / "m", &screen, {"--at", "1"}), 0) << screen;
    const uint64_t before = fs::space(disk()).available;
    ASSERT_LT(before, 6'000'000u);
    EXPECT_EQ(restore("medium.bin", disk() / "m", &screen), 1) << screen;
    EXPECT_NE(screen.find(": the disk that holds " + (disk() / "m").string() +
                          " is full. Free up some space there, or restore somewhere else"),
              std::string::npos)
        << screen;
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
    EXPECT_EQ(fs::space(disk()).available, before);
    EXPECT_EQ(read(disk() / "m/medium.bin"), medium_before_);

    // So the next restore has its room.
    ASSERT_EQ(restore("folder", disk() / "f", &screen), 0) << screen;
    EXPECT_EQ(summary_of(screen), "Restored 40 files, 800 KB.\r\n");

    // One file edited there, restored again: the others are left alone and
    // it is replaced.
    std::ofstream(disk() / "f/folder/file7", std::ios::binary) << "edited";
    ASSERT_EQ(restore("folder", disk() / "f", &screen), 0) << screen;
    EXPECT_EQ(summary_of(screen), "Restored 1 file, 20 KB; 1 that was there was replaced; 39 files were "
                                   "already as saved.\r\n");
    EXPECT_EQ(read(disk() / "f/folder/file7"), read(docs() / "folder/file7"));
  }

  SmallDisk disk_;
  std::string medium_before_;
};

TEST_F(RestoreRoom, WithoutAnAgent) {
  ASSERT_NO_FATAL_FAILURE(back_up_twice());
  restore_onto_the_small_disk();
}

TEST_F(RestoreRoom, ThroughTheAgent) {
  ASSERT_NO_FATAL_FAILURE(back_up_twice());
  ASSERT_NO_FATAL_FAILURE(start_paused_agent());
  restore_onto_the_small_disk();
  // The agent restored them: the path is in its log.
  EXPECT_NE(log().find(" restore path:"), std::string::npos) << log();
}

}  // namespace
}  // namespace ferrolune::testing
