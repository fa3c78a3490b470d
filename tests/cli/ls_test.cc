// Which snapshot `ls` lists when it works without the agent.
#include "cli/ls.h"

#include <gtest/gtest.h>

#include "tests/core/restore/saved_tree.h"

namespace ferrolune::main {
namespace {

class PickSnapshot : public restore::testing::SavedBackup {
 protected:
  std::string picked(std::optional<restore::At> at) {
    auto s = pick_snapshot(*repo, at);
    return s ? s->id : "error: " + s.error().full();
  }
};

TEST_F(PickSnapshot, ThisComputersNewestOrTheOneNamed) {
  const std::string other(32, 'b');
  repo::Snapshot theirs = save_roots({}, other, "bob");
  // Another computer's snapshots are no backup of this one.
  EXPECT_EQ(picked(std::nullopt), "error: " + std::string(kNothingYet));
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

}  // namespace
}  // namespace ferrolune::main
