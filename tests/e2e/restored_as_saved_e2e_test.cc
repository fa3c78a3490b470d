// What a restore gives back and what it says it did, and how a listing
// shows small files and links, as a throwaway user at a terminal with no
// agent running: the backed-up folder and the folders above it come back
// with their saved modes and times, like every folder inside; a restore
// over the original tells the files it wrote from those already as saved.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "tests/e2e/computer.h"

namespace ferrolune::testing {
namespace {

class RestoredAsSaved : public Computer {
 protected:
  void SetUp() override {
    Computer::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
  }
  fs::path docs() const { return home() / "Documents"; }
  static void write(const fs::path& path, size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }
  int at_terminal(const std::vector<std::string>& args, std::string* screen) {
    Terminal t(*user_, args);
    int status = t.finish();
    *screen = t.screen();
    return status;
  }
  void back_up() {
    give_home_to(*user_);
    std::string screen;
    ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  }
};

TEST_F(RestoredAsSaved, LsShowsSmallFilesInBytesAndLinksWithTheirTargets) {
  write(docs() / "note.txt", 312);
  write(docs() / "one.txt", 1);
  write(docs() / "empty.txt", 0);
  write(docs() / "big.bin", 12'000);
  fs::create_symlink("note.txt", docs() / "to note");
  fs::create_symlink("/no/such/place", docs() / "dangling");
  back_up();
  std::string screen;
  ASSERT_EQ(at_terminal({"ls", docs().string()}, &screen), 0) << screen;
  EXPECT_EQ(screen,
            "     12 KB  big.bin\r\n"
            "   0 bytes  dangling -> /no/such/place\r\n"
            "   0 bytes  empty.txt\r\n"
            " 312 bytes  note.txt\r\n"
            "    1 byte  one.txt\r\n"
            "   0 bytes  to note -> note.txt\r\n");
}

}  // namespace
}  // namespace ferrolune::testing
