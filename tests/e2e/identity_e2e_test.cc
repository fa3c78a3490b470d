// The agent knows its own front end by what it is, with the real binary as
// a throwaway user: a byte-identical copy at another path restores through
// it, and so does the bundle's program after a refused update put the kept
// version back, with no restart; any other program is refused with the path
// of the program that would be served.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests/e2e/self_update.h"

namespace ferrolune::testing {
namespace {

class Identity : public SelfUpdate {
 protected:
  fs::path letter() const { return home() / "Documents/letter.txt"; }
  void write_letter() {
    fs::create_directories(letter().parent_path());
    std::ofstream(letter()) << "dear reader";
    give_home_to(*user_);
  }
  // Restores the letter with `program` at a terminal, into a folder of its
  // own; what came back, or the screen when nothing did.
  std::string restore_with(const fs::path& program, const std::string& into) {
    const fs::path out = home() / into;
    Terminal t(*user_, {program.string(), "restore", letter().string(), "--to", out.string()},
               user_->base_env());
    const int status = t.finish();
    auto back = find_below(out, "letter.txt");
    if (status != 0 || !back) return "exit " + std::to_string(status) + ": " + t.screen();
    std::ifstream in(*back);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Identity, AByteIdenticalCopyElsewhereRestoresThroughTheAgent) {
  write_letter();
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(idle()) << log();

  const fs::path copy = home() / "bin/ferrolune";
  fs::create_directories(copy.parent_path());
  fs::copy_file(binary_for(*user_), copy);
  give_home_to(*user_);
  EXPECT_EQ(restore_with(copy, "back"), "dear reader");
  EXPECT_NE(log().find(" restore path:"), std::string::npos) << log();

  // Another program of the same user asks for the snapshots: refused, with
  // the program that would be served named by its path.
  const std::string ask =
      "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
      "s.sendall(b'{\"cmd\":\"snapshots\"}\\n'); print(s.makefile().readline(), end='')";
  RunResult other = run_argv_with_input(
      *user_, {"/usr/bin/python3", "-c", ask, socket().string()}, "");
  EXPECT_EQ(other.out, "{\"error\":\"that's done by running " + binary_for(*user_).string() +
                           " at a terminal, so that nothing else running on this computer can "
                           "use Ferrolune to do it\"}\n")
      << other.err;
  stop(agent);
}

TEST_F(Identity, AfterARefusedUpdateTheBundlesProgramRestoresWithoutARestart) {
  write_letter();
  install("1.0", binary_for(*user_));
  start();
  ASSERT_TRUE(idle()) << log();
  const fs::path failing = home() / "failing";
  std::ofstream(failing) << "#!/bin/sh\nexit 1\n";
  ::chmod(failing.c_str(), 0755);
  install("2.0", failing);
  ASSERT_TRUE(logged("Went back to version 1.0 from 2.0, because its own check failed.")) << log();

  // The agent still runs the file it started from, which is gone from the
  // bundle; the copy put back in its place has the same bytes.
  EXPECT_EQ(restore_with(exe(), "back"), "dear reader");
  EXPECT_NE(log().find(" restore path:"), std::string::npos) << log();
  EXPECT_TRUE(alive(agent_->pid()));
  EXPECT_EQ(count("start Ferrolune"), 1u) << log();
}

}  // namespace
}  // namespace ferrolune::testing
