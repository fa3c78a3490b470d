// The whole flow a person goes through at a terminal with no agent running,
// as a throwaway user: set up a backup in a folder, back up, change a file,
// back up again, browse, look into the changed file's past, restore a file
// and a folder, check the backup (sound, then with a flipped byte in a
// pack), prune, look at what is kept here and give the cache back. The
// commands that only the app may run without a terminal run from the
// signed test app. Then the log these commands wrote is read: it must name
// no path of the person's in clear.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <random>
#include <regex>

#include "tests/e2e/computer.h"
#include "tests/e2e/home_files.h"
#include "tests/e2e/signed_app.h"
#include "tests/support/corrupt.h"

namespace ferrolune::testing {
namespace {

// Every regular file below `folder`, by its path relative to it, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      out[fs::relative(entry.path(), folder).string()] = read(entry.path());
  }
  return out;
}

size_t count(const std::string& text, const std::regex& pattern) {
  return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                           std::sregex_iterator()));
}

class Flow : public Computer {
 protected:
  // The person's files. No name is all hex digits, so none can turn up
  // inside a hashed path word by chance.
  void SetUp() override {
    Computer::SetUp();
    if (!user_) return;
    notes_ = home() / "Documents/Notizen";
    diary_ = notes_ / "tagebuch.txt";
    film_ = home() / "Videos/urlaub.mov";
    project_ = home() / "Projects/webshop";
    backup_ = home() / "Backups/sicherung";
  }
  fs::path notes_, diary_, film_, project_, backup_;

  void write_random(const fs::path& path, size_t bytes, uint32_t seed) {
    fs::create_directories(path.parent_path());
    std::mt19937 random(seed);
    std::string data(bytes, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << data;
  }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  void make_files() {
    write(diary_, "Montag: Regen.\n");
    write(notes_ / "rezepte/kuchen.md", "Mohnkuchen: 300 g Mohn\n");
    write_random(notes_ / "rezepte/skizze.png", 300'000, 3);
    // Big enough that the first pass outlasts a few progress ticks.
    write_random(film_, 48'000'000, 1);
    write(project_ / "package.json", "{\"name\":\"webshop\"}\n");
    write(project_ / "src/main.js", "console.log('shop')\n");
    write(project_ / "node_modules/left-pad/index.js", "module.exports = 1\n");
    give_home_to(*user_);
  }
  int at_terminal(const std::vector<std::string>& args, std::string* screen) {
    Terminal t(*user_, args);
    int status = t.finish();
    *screen = t.screen();
    return status;
  }
  std::string log_text() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(state() / "logs")) all += read(entry.path());
    return all;
  }
  // Every path the person has below the home folder, the home itself and
  // the backup's folder, for the log's property check. What the program
  // keeps (its state folder, the key's file, the backup's own objects) has
  // names of its own, not the person's.
  std::vector<fs::path> paths_of_the_person() {
    std::vector<fs::path> paths{home(), backup_};
    for (auto it = fs::recursive_directory_iterator(home());
         it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& path = it->path();
      if (path == state().parent_path().parent_path() || path == home() / ".local" ||
          path == backup_) {
        it.disable_recursion_pending();
        continue;
      }
      paths.push_back(path);
    }
    return paths;
  }
};

TEST_F(Flow, FromSetUpToReclaimAndALogWithoutPaths) {
  ASSERT_EQ(init_local(backup_).size(), 24u) << last_screen_;
  make_files();
  std::string screen;

  // The first pass: progress lines on standard error while it runs, never
  // more often than every 250 ms, then the summary.
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  std::smatch done;
  ASSERT_TRUE(std::regex_search(
      screen, done,
      std::regex(R"(\r\nDone in (\d+\.\d)s\. (\d+) files, [0-9.]+ [KMGT]?B protected, )"
                 R"(([0-9.]+) ([KMGT]?B) new\.\r\n$)")))
      << screen;
  EXPECT_EQ(done[4].str(), "MB") << screen;
  std::regex progress(
      R"(\r\d+ files, [0-9.]+ [KMGT]?B read, [0-9.]+ [KMGT]?B new, [0-9.]+ [KMGT]?B uploaded   )");
  const size_t ticks = count(screen, progress);
  const double seconds = std::stod(done[1].str());
  // An optimised build may finish the pass before the first tick.
  if (seconds >= 0.6) {
    EXPECT_GE(ticks, 1u) << screen;
  }
  EXPECT_LE(ticks, static_cast<size_t>((seconds + 0.05) * 4)) << screen;

  // A changed file: the second pass saves little that is new.
  write(diary_, "Montag: Regen.\nDienstag: Sonne, endlich.\n");
  give_home_to(*user_);
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  EXPECT_TRUE(std::regex_search(
      screen,
      std::regex(
          R"(Done in \d+\.\ds\. \d+ files, [0-9.]+ [KMGT]?B protected, [0-9.]+ KB new\.\r\n$)")))
      << screen;

  ASSERT_EQ(at_terminal({"snapshots"}, &screen), 0) << screen;
  EXPECT_TRUE(
      std::regex_match(screen, std::regex(R"(     2  (just now|\d+ minutes? ago) +[0-9.]+ [KMGT]?B  \d+ files\r\n)"
                                          R"(     1  (just now|\d+ minutes? ago) +[0-9.]+ [KMGT]?B  \d+ files\r\n)")))
      << screen;

  // One folder as the newest snapshot saved it.
  ASSERT_EQ(at_terminal({"ls", notes_.string()}, &screen), 0) << screen;
  EXPECT_TRUE(std::regex_match(screen, std::regex(R"( +[0-9.]+ [KMGT]?B  rezepte/\r\n)"
                                                  R"( +\d+ bytes  tagebuch\.txt\r\n)")))
      << screen;

  // The app looks into the past: the changed file's two versions, and a
  // search by its name.
  SignedApp app(*user_);
  auto versions = app.run({"versions", diary_.string()});
  ASSERT_EQ(versions.status, 0) << versions.err;
  EXPECT_TRUE(std::regex_match(
      versions.out,
      // The later pass displaces the first, unless the two fell in two hours.
      std::regex(R"(The number is the newest snapshot that holds each version, as `--at` )"
                 R"(takes it\.\n)"
                 R"(     1  first saved (just now|\d+ minutes? ago) +\d+ bytes  )"
                 R"((goes at the next prune|stays until at least \d{4}-\d\d-\d\d)\n)"
                 R"(     2  first saved (just now|\d+ minutes? ago) +\d+ bytes  this is the )"
                 R"(current version\n)")))
      << versions.out;
  // Sizes as `ls` shows them: the diary is under a kilobyte.
  const std::string diary_size = std::to_string(fs::file_size(diary_)) + " bytes";
  auto found = app.run({"search", "tagebuch"});
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, std::string(10 - diary_size.size(), ' ') + diary_size + "  " +
                           diary_.string() + "\n");

  // One file and one folder, each into a new place, byte for byte.
  const fs::path out = home() / "Wiederhergestellt";
  ASSERT_EQ(at_terminal({"restore", diary_.string(), "--to", (out / "datei").string()}, &screen), 0)
      << screen;
  EXPECT_EQ(summary_of(screen), "Restored 1 file, 0 KB.\r\n");
  auto file = find_below(out / "datei", "tagebuch.txt");
  ASSERT_TRUE(file) << screen;
  EXPECT_EQ(read(*file), read(diary_));

  ASSERT_EQ(at_terminal({"restore", notes_.string(), "--to", (out / "ordner").string()}, &screen),
            0)
      << screen;
  EXPECT_EQ(summary_of(screen), "Restored 3 files, 300 KB.\r\n");
  auto diary_copy = find_below(out / "ordner", "tagebuch.txt");
  ASSERT_TRUE(diary_copy) << screen;
  EXPECT_EQ(files_below(diary_copy->parent_path()), files_below(notes_));

  // Why a path is or isn't backed up: the dependencies of a project are
  // rebuilt by their tool and so left out, its own code is saved.
  auto left_out = app.run({"why", (project_ / "node_modules/left-pad/index.js").string()});
  ASSERT_EQ(left_out.status, 0) << left_out.err;
  EXPECT_EQ(left_out.out,
            "Not backed up: " + (project_ / "node_modules").string() +
                " is skipped (JavaScript dependencies, npm install rebuilds them, "
                "beside its project file).\nTo keep it anyway: add it to `included` in " +
                (state() / "config.json").string() + "\n");
  auto saved = app.run({"why", (project_ / "src/main.js").string()});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "Backed up.\n");

  // What the two passes did, newest first.
  auto activity = app.run({"activity"});
  ASSERT_EQ(activity.status, 0) << activity.err;
  EXPECT_TRUE(std::regex_search(
      activity.out,
      std::regex(R"(^(just now|\d+ minutes? ago): Snapshot 2: \d+ files, [0-9.]+ KB new, \d+ left out, 0 errors\.\n)"
                 R"((    saved .*\n)+)"
                 R"((just now|\d+ minutes? ago): Snapshot 1: \d+ files, [0-9.]+ MB new, \d+ left out, 0 errors\.\n)")))
      << activity.out;
  EXPECT_NE(activity.out.find("    saved " + diary_.string() + " (" + diary_size + ")\n"),
            std::string::npos)
      << activity.out;

  // A sound backup checks out; a flipped byte in a pack is found.
  ASSERT_EQ(at_terminal({"check", "--sample", "1"}, &screen), 0) << screen;
  EXPECT_TRUE(std::regex_match(summary_of(screen),
                               std::regex(R"(2 snapshots, \d+ pieces referenced, \d+ packs read, )"
                                          R"(\d+ pieces decrypted and verified\.\r\n)"
                                          R"(Everything checks out\.\r\n)")))
      << screen;
  fs::path pack = biggest_file(backup_);
  ASSERT_GT(fs::file_size(pack), 1'000'000u) << pack;
  flip_in_file(pack, 500'000);
  EXPECT_EQ(at_terminal({"check", "--sample", "1"}, &screen), 1) << screen;
  EXPECT_TRUE(std::regex_match(
      summary_of(screen),
      std::regex(R"(2 snapshots, \d+ pieces referenced, \d+ packs read, )"
                 R"(\d+ pieces decrypted and verified\.\r\n)"
                 R"(Problems: 0 missing, 0 packs gone, [1-9]\d* corrupt\.\r\n(  [^\r\n]+\r\n)+)"
                 R"(Damaged packs hold pieces of these saved files, [^\r\n]+:\r\n(  /[^\r\n]+\r\n)+)")))
      << screen;

  // Of two snapshots of one hour only the newer stays (both stay when the
  // passes fell either side of the hour); then the rows of what is kept
  // here, and the cache given back.
  ASSERT_EQ(at_terminal({"prune"}, &screen), 0) << screen;
  std::smatch pruned;
  const std::string prune_summary = summary_of(screen);
  ASSERT_TRUE(std::regex_match(
      prune_summary, pruned,
      std::regex(
          R"(Removed (0 snapshots|1 snapshot) and \d+ packs?, rewrote \d+, freed [0-9.]+ [KMGT]?B\.\r\n)")))
      << screen;
  const size_t kept = pruned[1] == "1 snapshot" ? 1 : 2;
  ASSERT_EQ(at_terminal({"snapshots"}, &screen), 0) << screen;
  EXPECT_EQ(count(screen, std::regex(R"(\r\n)")), kept) << screen;
  // The newest snapshot is the one kept; on a loaded machine the run may
  // have taken past a minute since it was made.
  EXPECT_TRUE(std::regex_search(screen, std::regex(R"(^     2  (just now|\d+ minutes? ago) )")))
      << screen;
  ASSERT_EQ(at_terminal({"footprint"}, &screen), 0) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex(R"(^ +[0-9.]+ [KMGT]?B  Index: )"))) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex(R"(\r\n +[0-9.]+ [KMGT]?B  Total\r\n$)")))
      << screen;
  ASSERT_EQ(at_terminal({"reclaim"}, &screen), 0) << screen;
  EXPECT_TRUE(std::regex_match(
      screen, std::regex(R"(Gave back [0-9.]+ [KMGT]?B\. It comes back as it's needed\.\r\n)")))
      << screen;

  // A pass that fails, writing its error (which names the backup's folder)
  // to the log.
  write(notes_ / "neu.txt", "noch nicht gesichert");
  give_home_to(*user_);
  ASSERT_EQ(chmod(backup_.c_str(), 0500), 0);
  for (const auto& entry : fs::recursive_directory_iterator(backup_)) {
    if (entry.is_directory()) {
      ASSERT_EQ(chmod(entry.path().c_str(), 0500), 0);
    }
  }
  EXPECT_EQ(at_terminal({"backup-now"}, &screen), 1) << screen;
  EXPECT_NE(screen.find("Error: "), std::string::npos) << screen;

  // The log says what happened, and holds no path, nor any name longer than
  // three bytes, of the person's.
  const std::string log = log_text();
  EXPECT_EQ(count(log, std::regex(R"(Z pass snapshot \d+: )")), 2u) << log;
  EXPECT_EQ(count(log, std::regex(R"(Z failed [^\n]*path:[0-9a-f]{12})")), 1u) << log;
  for (const fs::path& p : paths_of_the_person()) {
    ASSERT_EQ(log.find(p.string()), std::string::npos) << p << "\n" << log;
    for (const fs::path& part : p) {
      if (part.string().size() > 3) {
        ASSERT_EQ(log.find(part.string()), std::string::npos) << part << "\n" << log;
      }
    }
  }
  EXPECT_EQ(log.find(user_->name()), std::string::npos) << log;
}

}  // namespace
}  // namespace ferrolune::testing
