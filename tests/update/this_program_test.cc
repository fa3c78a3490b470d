// This program known by its content: a byte-identical copy at another path
// is it, a program replaced at its path after it started still is what it
// started from, and a process that is gone is nothing.
#include "update/this_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "tests/update/running_programs.h"
#include "update/manifest.h"

namespace ferrolune::codesign {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string digest_of(const fs::path& file) {
  auto digest = file_digest(file);
  EXPECT_TRUE(digest) << digest.error().full();
  return digest.value_or("");
}

class Running : public ::testing::Test {
 protected:
  pid_t start(const fs::path& program) { return children_.start(program); }
  TempDir dir_{"ferrolune-this-program"};
  testing::RunningPrograms children_;
};

TEST_F(Running, APeerIsKnownByItsContentNotItsPath) {
  const fs::path copy = dir_ / "elsewhere";
  fs::copy_file("/bin/sleep", copy);
  const std::string sleep = digest_of("/bin/sleep");
  const std::string other = digest_of("/bin/true");
  pid_t pid = start(copy);

  struct Case {
    const char* name;
    std::string digest;
    bool same;
  };
  const Case cases[] = {
      {"byte-identical copy at another path", sleep, true},
      {"another program", other, false},
      {"no digest known", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(runs_content(pid, c.digest), c.same) << c.name;
  // Asked again, the cached digest gives the same answers.
  EXPECT_TRUE(runs_content(pid, sleep));
  EXPECT_FALSE(runs_content(pid, other));
}

TEST_F(Running, AProgramReplacedAtItsPathIsStillWhatItStartedFrom) {
  const fs::path program = dir_ / "ferrolune";
  fs::copy_file("/bin/sleep", program);
  pid_t pid = start(program);
  // As an update swaps files: another program renamed over the path.
  const fs::path next = dir_ / "next";
  fs::copy_file("/bin/true", next);
  fs::rename(next, program);
  EXPECT_TRUE(runs_content(pid, digest_of("/bin/sleep")));
  EXPECT_FALSE(runs_content(pid, digest_of(program)));
}

TEST_F(Running, NoProcessIsNothing) {
  const std::string sleep = digest_of("/bin/sleep");
  pid_t pid = start("/bin/sleep");
  ASSERT_TRUE(runs_content(pid, sleep));
  testing::RunningPrograms::end(pid);
  EXPECT_FALSE(runs_content(pid, sleep));
  EXPECT_FALSE(runs_content(0, sleep));
  EXPECT_FALSE(runs_content(-1, sleep));
}

TEST(ThisProgram, IsTheRunningExecutableAndItsContent) {
  const Program& own = this_program();
  EXPECT_EQ(own.path, fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(own.digest, digest_of(own.path));
  EXPECT_TRUE(runs_content(getpid(), own.digest));
}

}  // namespace
}  // namespace ferrolune::codesign
