// What `init` and `recover` say a pass takes: a disk of this computer's own
// mounted beside the home folder is named, and so is the setting that leaves
// such disks out, unless the settings name their folders alone; and what of
// a change there waits for an acceptance.
#include "cli/commands/protected_places.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ferrolune {
namespace {

namespace fs = std::filesystem;

TEST(ProtectedText, NamesTheDisksBesideHomeUnlessOnlyTheSourcesCount) {
  testing::TempDir top("fl-protected");
  const fs::path home = top.path() / "home/u";
  const fs::path disk = top.path() / "media/u/Data";
  fs::create_directories(home);
  fs::create_directories(disk);
  const config::Mounts mounts{[&] { return std::vector<fs::path>{disk}; },
                              [](const volumes::DriveChoice&) {
                                return std::vector<config::MountedDrive>();
                              }};
  const std::vector<fs::path> folders{"/media/u", "/run/media/u"};
  const fs::path file = "/home/u/config.json";
  struct Case {
    bool only_sources;
    std::string said;
  };
  const std::string named_alone =
      "To change that, edit `sources` in /home/u/config.json: a folder added there is taken "
      "in with nothing to accept, and one taken out waits for `ferrolune settings accept`.\n";
  const Case cases[] = {
      {false,
       "It protects:\n  " + home.string() + "\n  " + disk.string() +
           "\nand whatever disks of this computer's own are mounted in /media/u or "
           "/run/media/u.\nTo change that, edit `sources` in /home/u/config.json: a folder "
           "added there is taken in with nothing to accept. One taken out, or `only_sources` set "
           "to true to leave those disks out, waits for `ferrolune settings accept`.\n"},
      {true, "It protects:\n  " + home.string() + "\n" + named_alone},
  };
  for (const Case& c : cases) {
    config::Config settings;
    settings.store = config::LocalStore{top.path() / "backup", false};
    settings.sources = {home};
    settings.only_sources = c.only_sources;
    EXPECT_EQ(main::protected_text(settings, mounts, folders, file), c.said) << c.only_sources;
  }
}

}  // namespace
}  // namespace ferrolune
