// `refused-versions` reads the refused note with the key kept on this
// computer, and without a key answers an empty list rather than failing.
#include "cli/commands/refused_versions.h"

#include <gtest/gtest.h>

#include "core/repo/state_folder.h"
#include "core/state/anchor.h"
#include "core/state/keychain.h"
#include "tests/support/temp_dir.h"
#include "update/update.h"

namespace ferrolune::main {
namespace {

TEST(RefusedVersionsCommand, ListsTheVersionsRefusedNow) {
  testing::TempDir home;
  EXPECT_EQ(refused_versions_text(home.path(), 1000).value(), "[]\n");

  auto keys = keys::Keys::generate();
  ASSERT_TRUE(keychain::save_master_key(keys.master(), home.path()));
  EXPECT_EQ(refused_versions_text(home.path(), 1000).value(), "[]\n");

  auto folder = update::update_folder(home.path()).value();
  ASSERT_TRUE(repo::make_private_folder(folder));
  anchor::KeychainAnchor anchor(home.path());
  ASSERT_TRUE(repo::write_anchored(folder, update::kRefusedNote, keys, "1.5\n1.6 1000\n1.7 1001",
                                   anchor));
  EXPECT_EQ(refused_versions_text(home.path(), 1000).value(), R"(["1.5","1.7"])" "\n");
}

}  // namespace
}  // namespace ferrolune::main
