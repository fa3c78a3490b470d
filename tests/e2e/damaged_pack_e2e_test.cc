// A pack damaged in storage, as a throwaway user meets it at a terminal with
// no agent running: the check names the saved file the pack holds pieces
// of, says that restoring it fails until the next backup stores it again,
// and that the next backup does so where the original is still here; both
// hold: the restore fails, the next backup stores the file again, the check
// after it passes and the file restores byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/running_agent.h"
#include "tests/support/corrupt.h"

namespace ferrolune::testing {
namespace {

using DamagedPack = RunningAgent;

TEST_F(DamagedPack, TheCheckNamesTheFilesItHoldsAndTheNextBackupStoresThemAgain) {
  fs::create_directories(home() / "Documents");
  const fs::path file = home() / "Documents/data.bin";
  const std::string data = written(file, 2'000'000);
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;

  const fs::path pack = biggest_file(store());
  ASSERT_GT(fs::file_size(pack), 1'000'000u) << pack;
  flip_in_file(pack, fs::file_size(pack) / 2);

  EXPECT_EQ(at_terminal({"check", "--sample", "1"}, &screen), 1) << screen;
  EXPECT_NE(screen.find("Damaged packs hold pieces of these saved files, so restoring them fails "
                        "until the next backup stores them again, which it does for each one "
                        "whose original is still on this computer:\r\n  " +
                        file.string() + "\r\n"),
            std::string::npos)
      << screen;
  const fs::path out = home() / "Restored";
  EXPECT_NE(at_terminal({"restore", file.string(), "--to", out.string()}, &screen), 0) << screen;

  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  EXPECT_EQ(at_terminal({"check", "--sample", "1"}, &screen), 0) << screen;
  EXPECT_NE(screen.find("Everything checks out.\r\n"), std::string::npos) << screen;
  fs::remove_all(out);
  EXPECT_EQ(restored(file), data);
}

}  // namespace
}  // namespace ferrolune::testing
