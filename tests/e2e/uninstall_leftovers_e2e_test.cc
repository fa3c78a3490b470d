// `uninstall` takes away the ~/Library folders that held Ferrolune's state
// when nothing else is left in them, and keeps them when the person has
// something there.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/computer.h"

namespace ferrolune::testing {
namespace {

TEST_F(Computer, UninstallTakesAwayTheLibraryFoldersItLeftEmpty) {
  struct Case {
    std::optional<fs::path> persons;  // a file of the person's below ~/Library
    std::vector<fs::path> gone, stay;
  };
  const Case cases[] = {
      {std::nullopt, {"Library"}, {}},
      {fs::path("Library/notes.txt"), {"Library/Application Support"}, {"Library/notes.txt"}},
      {fs::path("Library/Application Support/Other/x"), {kState}, {"Library/Application Support/Other/x"}},
  };
  for (const Case& c : cases) {
    user_.emplace();
    ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
    if (c.persons) {
      fs::create_directories((home() / *c.persons).parent_path());
      std::ofstream(home() / *c.persons) << "mine";
      give_home_to(*user_);
    }
    Terminal t(*user_, {"uninstall"});
    ASSERT_TRUE(t.wait_for("Type uninstall to go ahead: ")) << t.screen();
    t.type("uninstall\n");
    ASSERT_EQ(t.finish(), 0) << t.screen();
    for (const fs::path& p : c.gone) EXPECT_FALSE(fs::exists(home() / p)) << p;
    for (const fs::path& p : c.stay) EXPECT_TRUE(fs::exists(home() / p)) << p;
    EXPECT_TRUE(fs::exists(home() / "Backups/ferrolune/config"));
  }
}

}  // namespace
}  // namespace ferrolune::testing
