// Whole passes over a generated tree: every file comes back byte for byte,
// also after passes killed at random points.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "tests/core/backup/pass_fixture.h"

namespace ferrolune::backup::testing {
namespace {

// Mostly small files, some duplicates, a few large ones up to 20 MB, links,
// empty folders and names that are not UTF-8.
void make_corpus(PassFixture& f, size_t files, size_t large, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string shared(70'000, '\0');
  for (char& c : shared) c = char(rng());
  for (size_t i = 0; i < files; ++i) {
    const std::string folder = "d" + std::to_string(i % 97) + "/e" + std::to_string(i % 13);
    std::string name = "f" + std::to_string(i);
    if (i % 500 == 0) name += "\xff\xfe";
    std::string bytes;
    if (i % 10 == 0) {
      bytes = shared;  // the same content again
    } else {
      bytes.resize(rng() % 4096);
      for (char& c : bytes) c = char(rng());
    }
    f.write(folder + "/" + name, bytes);
    if (i % 1000 == 1) fs::create_symlink(name, f.src / folder / ("l" + std::to_string(i)));
    if (i % 1000 == 2) fs::create_directories(f.src / folder / ("empty" + std::to_string(i)));
  }
  for (size_t i = 0; i < large; ++i) {
    std::string bytes(rng() % 20'000'000, '\0');
    for (size_t k = 0; k < bytes.size(); k += 4) bytes[k] = char(rng());
    f.write("large/l" + std::to_string(i), bytes);
  }
}

using Corpus = PassFixture;

TEST_F(Corpus, EveryFileComesBackByteForByte) {
  make_corpus(*this, 20'000, 6, 19);
  repo::Snapshot s = pass(config()).value();
  EXPECT_EQ(s.stats.files, 20'006u);
  EXPECT_EQ(s.stats.errors, 0u);
  EXPECT_EQ(stored(s.roots[0].tree), on_disk(src));
}

TEST_F(Corpus, APassKilledAtAnyPointLeavesABackupTheNextPassCompletes) {
  make_corpus(*this, 3'000, 2, 7);
  repo.reset();  // the children open it themselves
  std::mt19937 rng(2026);
  for (int trial = 0; trial < 20; ++trial) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto opened = repo::Repo::open_on(store, repo::testing::copy_of(keys), dir / "state",
                                        repo::host_id());
      if (!opened) ::_exit(2);
      Progress p;
      BackupConfig c = config();
      c.fresh = true;
      ::_exit(run(**opened, c, control, p) ? 0 : 1);
    }
    ::usleep(useconds_t(rng() % 1'500'000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Now and then the files change between passes.
    if (trial % 5 == 0) write("d1/e1/f" + std::to_string(trial), "trial " + std::to_string(trial));
  }
  repo = repo::Repo::open_on(store, repo::testing::copy_of(keys), dir / "state", repo::host_id())
             .value();
  BackupConfig c = config();
  c.fresh = true;
  repo::Snapshot s = pass(c).value();
  EXPECT_EQ(stored(s.roots[0].tree), on_disk(src));
}

}  // namespace
}  // namespace ferrolune::backup::testing
