// Which snapshot `ls` lists when it works without the agent.
#include "cli/commands/ls.h"

#include <gtest/gtest.h>

#include "core/restore/history.h"
#include "tests/core/restore/saved_tree.h"

namespace ferrolune::main {
namespace {

class PickSnapshot : public restore::testing::SavedBackup {
 protected:
  std::string picked(std::optional<restore::At> at) {
    Result<std::vector<repo::Snapshot>> list = repo->snapshots(false);
    if (!list) return "error: " + list.error().full();
    auto s = pick_from(*repo, *list, at);
    return s ? s->id : "error: " + s.error().full();
  }
};

TEST_F(PickSnapshot, ThisComputersNewestOrTheOneNamed) {
  const std::string other(32, 'b');
  repo::Snapshot theirs = save_roots({}, other, "bob");
  // Another computer's snapshots are no backup of this one.
  EXPECT_EQ(picked(std::nullopt),
            fmt::format("error: this computer hasn't backed up yet. bob also backs up here, and "
                        "`--at {}` picks its newest",
                        theirs.seq));
  EXPECT_EQ(picked(restore::At{theirs.seq, std::nullopt}), theirs.id);

  repo::Snapshot mine = save_roots({});
  next_seq = mine.seq;  // a number two computers share
  repo::Snapshot same = save_roots({}, other, "bob");
  save_roots({}, other, "bob");
  EXPECT_EQ(picked(std::nullopt), mine.id);
  EXPECT_EQ(picked(restore::At{9, std::nullopt}), "error: no snapshot 9");
  EXPECT_EQ(picked(restore::At{mine.seq, same.id.substr(0, 8)}), same.id);
  EXPECT_TRUE(picked(restore::At{mine.seq, std::nullopt}).starts_with("error: More than one"));
}

TEST_F(PickSnapshot, WithoutItsOwnItNamesWhatAtCanPick) {
  // After a recovery on a new computer, each other computer's newest is
  // named, newest first; a backup with nothing in it says so.
  EXPECT_EQ(picked(std::nullopt), "error: " + std::string(history::kNothingYet));
  const std::string bob(32, 'b'), ann(32, 'a');
  save_roots({}, bob, "bob");
  repo::Snapshot anns = save_roots({}, ann, "ann");
  repo::Snapshot bobs = save_roots({}, bob, "bob");
  EXPECT_EQ(picked(std::nullopt),
            fmt::format("error: this computer hasn't backed up yet. bob also backs up here, and `--at "
                        "{}` picks its newest. ann also backs up here, and `--at {}` picks its "
                        "newest",
                        bobs.seq, anns.seq));
}

}  // namespace
}  // namespace ferrolune::main
