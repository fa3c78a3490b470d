/*
 * Pins down when a folder counts as nothing but a Python virtual environment. RealVenvTest makes
 * one environment with python3 -m venv for the suite, and its cases change copies of it and ask
 * again. CraftedVenvTest lays out a tiny one by hand, so that RECORD sizes, read limits and folder
 * structure can be set exactly. Both go through only_a_venv, which draws on a byte budget that
 * callers can share, while the RecordTest cases feed text straight to add_record and
 * python_version.
 */
#include "core/select/venv.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shell.h"
#include "tests/core/select/select_files.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::excludes {
namespace {
namespace fs = std::filesystem;

using testing::write_file;

void append(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

// Moves a file's modification time by `seconds`.
void age(const fs::path& path, int64_t seconds) {
  // lstat here and AT_SYMLINK_NOFOLLOW below keep both the reading and the change on the path
  // itself, even when it is a link.
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // utimensat sets both times at once, so the access time is handed back as it was and only the
  // modification time moves.
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Each call starts with a full budget of its own, so what one case reads can't make a later one
// fail. SharedBudgetIsNeverOverdrawn tests the budget itself.
bool only(const fs::path& folder) {
  std::atomic<uint64_t> budget{kVenvBudget};
  return only_a_venv(folder, budget);
}

// Environments made by the standard tool. One is made for the suite (it
// takes seconds) and each case works on an exact copy, times and links kept.
class RealVenvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    made_ = new testing::TempDir("ferrolune-venv-made");
    auto r = testing::shell("/usr/bin/python3 -m venv " + (made_->path() / "env").string() + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    // On a loaded machine the tool can take longer between its settings file
    // and its activation scripts than it ever does unhurried; the copy gets
    // the times an unhurried run leaves.
    fs::path env = made_->path() / "env";
    r = testing::shell("touch -r " + (env / "pyvenv.cfg").string() + " " + (env / "bin").string() +
                       "/[Aa]ctivate* 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    // lib must hold exactly one entry, because its name is taken as python_ and used to build
    // paths in the tests.
    auto lib = list_entries(made_->path() / "env" / "lib");
    ASSERT_TRUE(lib && lib->size() == 1);
    python_ = lib->front().name;
  }
  static void TearDownTestSuite() { delete made_; }

  // Copies the suite's environment to dir_/env, which must not exist yet: cp would otherwise put
  // the copy inside it, as env/env. A failed copy is reported with EXPECT, since ASSERT can't be
  // used in a function that returns a value.
  fs::path fresh_copy() {
    fs::path env = dir_ / "env";
    auto r = testing::shell("cp -a " + (made_->path() / "env").string() + " " + env.string() + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return env;
  }

  // Shared by all tests of the suite: set before the first one runs and deleted after the last.
  // Tests change their copies, not this one.
  static inline testing::TempDir* made_ = nullptr;
  static inline std::string python_;  // "python3.11"
  testing::TempDir dir_{"ferrolune-venv"};
};

TEST_F(RealVenvTest, ToolMadeEnvironmentIsOnlyAVenv) {
  fs::path env = fresh_copy();
  // The table in the next test replaces lib64 and appends to bin/pip, so its cases mean something
  // only if the tool made both.
  ASSERT_TRUE(fs::is_symlink(env / "lib64"));
  ASSERT_TRUE(fs::exists(env / "bin" / "pip"));
  EXPECT_TRUE(only(env));
}

TEST_F(RealVenvTest, AnythingNotMadeByTheToolOrAPackageKeepsIt) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> change;
    bool only_venv;
  };
  const Case cases[] = {
      {"a notes.txt at the top", [](const fs::path& env) { write_file(env / "notes.txt", "mine"); }, false},
      {"activate edited a day later",
       [](const fs::path& env) {
         // Appending sets the modification time to now and age then adds 86,400 seconds, so the
         // script ends up about a day newer than pyvenv.cfg, which was made earlier in the same
         // run.
         append(env / "bin" / "activate", "export MINE=1\n");
         age(env / "bin" / "activate", 86'400);
       },
       false},
      {"bin/pip of another size", [](const fs::path& env) { append(env / "bin" / "pip", "# mine\n"); }, false},
      {"a script of one's own in bin", [](const fs::path& env) { write_file(env / "bin" / "deploy.sh", "x"); }, false},
      {"a header in include", [](const fs::path& env) { write_file(env / "include" / "mine.h", "x"); }, false},
      {"a non-empty .lock", [](const fs::path& env) { write_file(env / ".lock", "x"); }, false},
      {"lib64 pointing elsewhere",
       [](const fs::path& env) {
         fs::remove(env / "lib64");
         fs::create_directory_symlink("/usr/lib", env / "lib64");
       },
       false},
      {"bin as a link",
       [](const fs::path& env) {
         fs::rename(env / "bin", env / "bin-real");
         // The relative target is resolved from env, so bin still opens the moved folder with its
         // contents intact, and the answer is no all the same.
         fs::create_directory_symlink("bin-real", env / "bin");
       },
       false},
      {".gitignore of comments and *",
       [](const fs::path& env) { write_file(env / ".gitignore", "# made by the tool\n*\n"); }, true},
      {".gitignore with *.pyc", [](const fs::path& env) { write_file(env / ".gitignore", "*.pyc\n"); }, false},
      // A folder under a name that stands for a tool's file could hold
      // anything: these folders hold a person's files.
      {"a folder named .DS_Store",
       [](const fs::path& env) { write_file(env / ".DS_Store" / "photo.jpg", "mine"); }, false},
      {"a folder named CACHEDIR.TAG",
       [](const fs::path& env) { write_file(env / "CACHEDIR.TAG" / "thesis.tex", "mine"); }, false},
      {"a folder named .DS_Store in bin",
       [](const fs::path& env) { write_file(env / "bin" / ".DS_Store" / "photo.jpg", "mine"); }, false},
      {"pyvenv.cfg a folder",
       [](const fs::path& env) {
         fs::remove(env / "pyvenv.cfg");
         write_file(env / "pyvenv.cfg" / "notes.txt", "mine");
       },
       false},
      {"a .DS_Store and an empty .lock",
       [](const fs::path& env) {
         write_file(env / ".DS_Store", "x");
         write_file(env / ".lock", "");
       },
       true},
  };
  for (const Case& c : cases) {
    fs::path env = fresh_copy();
    c.change(env);
    EXPECT_EQ(only(env), c.only_venv) << c.label;
    // Frees the path for the next fresh_copy, so that no case sees the changes of the one before.
    fs::remove_all(env);
  }
}

TEST_F(RealVenvTest, PackageFoldersOfAnEnvironmentThatHoldsMore) {
  fs::path env = fresh_copy();
  // One stray file at the top fails the environment as a whole, but the package folders inside are
  // still judged on their own below.
  write_file(env / "notes.txt", "mine");
  ASSERT_FALSE(only(env));
  fs::path py = env / "lib" / python_;
  EXPECT_TRUE(venv_packages(py / "site-packages", "site-packages"));
  EXPECT_TRUE(venv_packages(py, python_));
  fs::create_directories(env / "include" / python_);
  EXPECT_TRUE(venv_packages(env / "include" / python_, python_));
  // The same folder passed while it was empty; a single header inside turns the answer round.
  write_file(env / "include" / python_ / "mine.h", "x");
  EXPECT_FALSE(venv_packages(env / "include" / python_, python_));
  write_file(py / "notes.txt", "mine");
  EXPECT_FALSE(venv_packages(py, python_));
  EXPECT_FALSE(venv_packages(env / "lib", "lib"));
}

// A small environment laid out by hand, for the RECORD rules.
class CraftedVenvTest : public ::testing::Test {
 protected:
  // Lays out the least that passes. StructureRules calls this again for each case after removing
  // env_, so it must work both on a missing folder and on one already laid out.
  void SetUp() override {
    // Version 3.12.4 has to agree with the python3.12 folder in site_, as only the first two
    // numbers name the folder.
    write_file(env_ / "pyvenv.cfg", "home = /usr/bin\nversion = 3.12.4\n");
    write_file(env_ / "bin" / "activate", "# activate\n");
    // Five bytes, matching the size "5" that record() lists by default.
    write_file(env_ / "bin" / "black", "12345");
    fs::create_directories(site_);
    fs::create_directories(env_ / "include");
  }

  // A RECORD in its own .dist-info folder, `size` bytes long, listing
  // bin/black first.
  fs::path record(const std::string& package, uint64_t size, const std::string& black_size = "5") {
    // Paths in a RECORD start from site-packages, so three steps up, by way of python3.12 and lib,
    // lead to env_ and this line names its bin/black.
    std::string content = "../../../bin/black,sha256=x," + black_size + "\n";
    // Pads or cuts to the exact size. The default first line takes 30 bytes, so a size of 100 adds
    // 70 '#' as a second line without commas, which lists nothing. A size below 30 cuts the
    // listing itself: size 1 leaves just ".".
    content.resize(size, '#');
    fs::path path = site_ / (package + ".dist-info") / "RECORD";
    write_file(path, content);
    return path;
  }

  testing::TempDir dir_{"ferrolune-venv"};
  // Built from dir_, as site_ is from env_. Members are initialised in the order they are
  // declared, so these three must stay in this order.
  fs::path env_ = dir_ / "env";
  fs::path site_ = env_ / "lib" / "python3.12" / "site-packages";
};

TEST_F(CraftedVenvTest, ConsoleScriptPassesOnlyAtItsListedSize) {
  record("black-24.1", 100);
  EXPECT_TRUE(only(env_));
  // Six bytes against the listed five. The RECORD written next gives no size, and then the same
  // six bytes pass.
  write_file(env_ / "bin" / "black", "123456");
  EXPECT_FALSE(only(env_));
  record("black-24.1", 100, "");  // listed without a size
  EXPECT_TRUE(only(env_));
}

TEST_F(CraftedVenvTest, RecordLimits) {
  struct Case {
    const char* label;
    std::vector<uint64_t> records;  // sizes; the first lists bin/black
    bool only_venv;
  };
  const Case cases[] = {
      {"one RECORD of exactly 16 MiB", {kRecordLimit}, true},
      {"one RECORD a byte over 16 MiB is passed over", {kRecordLimit + 1}, false},
      {"RECORDs within 64 MiB in all", {kRecordLimit, kRecordLimit, kRecordLimit, kRecordLimit}, true},
      {"RECORDs past 64 MiB empty the map", {kRecordLimit, kRecordLimit, kRecordLimit, kRecordLimit, 1}, false},
  };
  for (const Case& c : cases) {
    // Removes the RECORDs of the case before, which would otherwise count towards this one's
    // total. bin/black lies outside site_ and stays.
    fs::remove_all(site_);
    // In the last case four RECORDs of 16 MiB use up the 64 MiB exactly, and the fifth goes over
    // by its single byte. bin/black is then no longer known, although four of them list it.
    for (size_t i = 0; i < c.records.size(); ++i) record("pkg" + std::to_string(i), c.records[i]);
    EXPECT_EQ(only(env_), c.only_venv) << c.label;
  }
}

TEST_F(CraftedVenvTest, TooManyInstalledFilesEmptyTheMap) {
  std::string content = "../../../bin/black,sha256=x,5\n";
  // Together with bin/black this makes kInstalledLimit + 1 files, one too many. bin/black comes
  // first, so its refusal shows that entries already read are dropped too.
  for (size_t i = 0; i < kInstalledLimit; ++i) content += "../../../share/f" + std::to_string(i) + ",h,1\n";
  write_file(site_ / "big-1.dist-info" / "RECORD", content);
  EXPECT_FALSE(only(env_));
  InstalledFiles map;
  EXPECT_FALSE(add_record(content, map));
}

TEST_F(CraftedVenvTest, SharedBudgetIsNeverOverdrawn) {
  fs::path rec = record("black-24.1", 1000);
  // A hard link to the same RECORD is read once.
  fs::create_directories(site_ / "again-1.dist-info");
  fs::create_hard_link(rec, site_ / "again-1.dist-info" / "RECORD");

  // One byte short of the 1000-byte RECORD: the check fails and takes nothing, rather than
  // spending what is left.
  std::atomic<uint64_t> budget{999};
  EXPECT_FALSE(only_a_venv(env_, budget));
  EXPECT_EQ(budget.load(), 999u);

  // Enough for exactly three checks at 1000 bytes each. If the hard link were charged as well, a
  // check would cost 2000 and only one could pass. Five of the eight threads must fail without
  // taking the budget below zero.
  budget = 3 * 1000;
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (only_a_venv(env_, budget)) ++passed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 3);
  EXPECT_EQ(budget.load(), 0u);
}

TEST_F(CraftedVenvTest, StructureRules) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> change;
    bool only_venv;
  };
  const Case cases[] = {
      {"as laid out", [](const fs::path&) {}, true},
      {"no version in pyvenv.cfg", [](const fs::path& env) { write_file(env / "pyvenv.cfg", "home = /usr/bin\n"); },
       false},
      {"no pyvenv.cfg", [](const fs::path& env) { fs::remove(env / "pyvenv.cfg"); }, false},
      {"another interpreter's folder in lib",
       [](const fs::path& env) { fs::create_directories(env / "lib" / "python3.11"); }, false},
      {"pypy and free-threaded folders for the version",
       [](const fs::path& env) {
         // For version 3.12 the names pypy3.12 and python3.12t are accepted beside python3.12,
         // while python3.11 in the case above is not.
         fs::create_directories(env / "lib" / "pypy3.12" / "site-packages");
         fs::create_directories(env / "lib" / "python3.12t" / "__pycache__");
       },
       true},
      {"a file beside site-packages", [](const fs::path& env) { write_file(env / "lib" / "python3.12" / "x.py", ""); },
       false},
      {"a name not of an environment", [](const fs::path& env) { fs::create_directories(env / "src"); }, false},
      {"a name that is not UTF-8", [](const fs::path& env) { write_file(env / "bin\xFF", ""); }, false},
      {"a link in bin", [](const fs::path& env) { fs::create_symlink("/usr/bin/python3", env / "bin" / "py"); },
       true},
      {"lib64 linked to lib", [](const fs::path& env) { fs::create_directory_symlink("lib", env / "lib64"); },
       true},
      {"a man page in share that no RECORD lists",
       [](const fs::path& env) { write_file(env / "share" / "man" / "man1" / "black.1", "x"); }, false},
      {"a .lock that is a folder", [](const fs::path& env) { fs::create_directories(env / ".lock"); }, false},
      {"a .gitignore that is a link",
       [](const fs::path& env) {
         write_file(env / "ignore", "*\n");
         fs::create_symlink(env / "ignore", env / ".gitignore");
       },
       false},
      {"a .gitignore over 64 KiB", [](const fs::path& env) { write_file(env / ".gitignore", std::string(70'000, '#')); },
       false},
  };
  for (const Case& c : cases) {
    // gtest has run SetUp only once, before the test body, and the end of each round removes env_,
    // so the layout is made anew here.
    SetUp();
    record("black-24.1", 100);
    c.change(env_);
    EXPECT_EQ(only(env_), c.only_venv) << c.label;
    fs::remove_all(env_);
  }
}

TEST(RecordTest, LinesOfARecord) {
  InstalledFiles map;
  ASSERT_TRUE(add_record(
      "black/__init__.py,sha256=a,10\n"                // inside site-packages: not ours
      "../../../bin/black,sha256=a,+7\r\n"             // CRLF and a leading +
      "../../../bin/a,b,c,12 \t\n"                     // commas in the path
      "../../../bin/nosize,,\n"                        // no size
      "../../../bin/huge,h,18446744073709551616\n"     // does not fit in 64 bits
      "../../../bin/neg,h,-1\n"
      "../../../bin/one-comma,5\n"                     // passed over
      "../../../\n"
      "../../../bin/black,h,9\n",                      // a later line replaces
      map));
  // Nine lines leave five entries. The path is everything before the last two commas, so
  // "bin/a,b,c,12" gives bin/a,b with size 12. The size 18446744073709551616 is one more than 64
  // bits can hold; like -1 or an empty field, it leaves the file listed without a size, which is
  // not the same as being absent.
  const InstalledFiles expected{
      {"bin/black", 9},         {"bin/a,b", 12},           {"bin/nosize", std::nullopt},
      {"bin/huge", std::nullopt}, {"bin/neg", std::nullopt},
  };
  EXPECT_EQ(map, expected);
}

TEST(RecordTest, PythonVersion) {
  struct Case {
    std::string cfg;
    std::optional<std::string> version;
  };
  // Keys match in any case and after leading spaces, but "versions" is another key. Only the first
  // two numbers are kept, so 3.12.4 gives 3.12, and a lone 3 gives nothing. Where both keys
  // appear, the 3.11 of version_info is the answer, not the 3.12 of version.
  const Case cases[] = {
      {"version = 3.12.4\n", "3.12"},
      {"home = /usr\n  Version_Info = 3.13.0.final.0\n", "3.13"},
      {"version = 3.12rc1\nversion_info = 3.11\n", "3.11"},
      {"version = 3\n", std::nullopt},
      {"version 3.12\n", std::nullopt},
      {"version = .12\n", std::nullopt},
      {"versions = 3.12\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(python_version(c.cfg), c.version) << c.cfg;
}

}  // namespace
}  // namespace ferrolune::excludes
