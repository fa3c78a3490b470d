// The uninstall plan: what it lists for each place the program writes, what
// it says stays for each kind of storage, when it refuses to go ahead, and
// that making it changes nothing.
#include "agent/shared/uninstall_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "tests/support/temp_dir.h"

namespace ferrolune::uninstall {
namespace {
namespace fs = std::filesystem;
using records::Removal;

// Fills a throwaway home folder with settings, a last-backup note, a service file, a key folder or
// a backup, and checks the uninstall plan made from it down to its wording and paths. Home carries
// that set-up: a test writes its files first and calls plan() after, since the plan goes by what
// is on disk at that moment. Table tests that touch the disk make a new Home for each row, so one
// row's files can't change the next one's answer. blocked_text, enclosing_app and command_link are
// also checked on their own.
struct Home {
  testing::TempDir dir;
  // Members are initialised in the order they stand, so `dir` must come before `home` and `home`
  // before `folder`.
  fs::path home = dir.path();
  fs::path folder = home / "Library/Application Support/Ferrolune";

  // An output stream doesn't create missing folders, so without this the writes below would fail
  // without a word and the plan would find no settings.
  Home() { fs::create_directories(folder); }
  // `store` goes in as raw JSON, so it must be a whole object with its own braces and quotes. The
  // temporary stream closes at the end of the statement, so the file is complete before a plan
  // reads it.
  void settings(const std::string& store) const {
    std::ofstream(folder / "config.json")
        << R"({"store":)" + store + R"(,"host":"box","sources":["/a"]})";
  }
  void local_store(const fs::path& p) const {
    // The path isn't escaped, so one with a quote or backslash in it would make the settings
    // invalid JSON.
    settings(R"({"type":"local","path":")" + p.string() + R"("})");
  }
  void last_good() const {
    // 3000000 bytes show up as "3 MB" in the expected sentences, counted in decimal millions. With
    // no `others` list, the plan ends with the plain sentence about the words.
    std::ofstream(folder / "last-good") << R"({"time":5,"files":12,"bytes":3000000})";
  }
  records::UninstallPlan plan(std::optional<fs::path> program = std::nullopt) const {
    // The qualified name is needed, as this member hides the free function of the same name. The
    // result is unwrapped unchecked, so a case that should fail has to call uninstall::plan
    // itself.
    return uninstall::plan(Places{home, std::move(program)}).value();
  }
};

// Makes `folder` look like a backup as the local store lays one out.
void make_backup(const fs::path& folder) {
  fs::create_directories(folder / "packs/hot/ab");
  std::ofstream(folder / "config") << "sealed";
}

const std::string kWordsLast =
    "Once the key is gone from this computer, your 24 words are the only way to read this "
    "backup. Without them it can't be opened by anyone.";

TEST(UninstallPlan, NoHomeFolderFails) {
  Result<records::UninstallPlan> plan = uninstall::plan(Places{std::nullopt, std::nullopt});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(), "there's no home folder for this user");
}

TEST(UninstallPlan, ListsEveryPlaceTheProgramWroteInOrder) {
  Home h;
  h.local_store("/backups/mine");
  fs::create_directories(h.home / ".config/systemd/user");
  std::ofstream(h.home / ".config/systemd/user/com.ferrolune.agent.service") << "[Unit]\n";
  fs::create_directories(h.home / ".local/share/ferrolune-keychain/com.ferrolune.key");
  const fs::path app = h.home / "Applications/Ferrolune.app";
  // The app is never created on disk: it is listed from the program's path alone, cut back to the
  // part that ends in .app.
  records::UninstallPlan plan = h.plan(app / "Contents/Resources/bin/ferrolune");
  ASSERT_EQ(plan.removes.size(), 4u);
  EXPECT_EQ(plan.removes[0],
            Removal::at("The background agent",
                        h.home / ".config/systemd/user/com.ferrolune.agent.service"));
  EXPECT_TRUE(plan.removes[1].what.starts_with("Everything Ferrolune keeps on this computer, "))
      << plan.removes[1].what;
  EXPECT_TRUE(plan.removes[1].what.ends_with(": settings, index, cache, activity and logs"));
  EXPECT_EQ(plan.removes[1].path, h.folder.string());
  EXPECT_EQ(plan.removes[2], Removal::at("The encryption key, in Ferrolune's key folder",
                                         h.home / ".local/share/ferrolune-keychain"));
  EXPECT_EQ(plan.removes[3], Removal::at("The app", app));
  EXPECT_EQ(plan.word, "uninstall");
  EXPECT_FALSE(plan.blocked);
}

TEST(UninstallPlan, WhatIsNotThereIsNotListed) {
  Home h;
  fs::remove_all(h.folder);
  records::UninstallPlan plan = h.plan(fs::path("/usr/bin/ferrolune"));
  EXPECT_TRUE(plan.removes.empty());
  EXPECT_EQ(plan.stays, std::vector<std::string>{
                            "Nothing in storage is touched. Ferrolune's settings couldn't be read, "
                            "so it can't say where a backup might be."});
  EXPECT_FALSE(plan.blocked);
}

TEST(UninstallPlan, WhatStaysForEachKindOfStorage) {
  struct Case {
    const char* name;
    std::string store;
    bool last_good;
    std::vector<std::string> stays;
  };
  const std::vector<Case> cases = {
      {"local", R"({"type":"local","path":"/backups/mine"})", true,
       {"Your backup stays in /backups/mine, 12 files and 3 MB as of the last backup. Ferrolune "
        "never deletes it, so it's yours to keep or remove.",
        kWordsLast}},
      {"local, no pass yet", R"({"type":"local","path":"/backups/mine"})", false,
       {"Your backup stays in /backups/mine. Ferrolune never deletes it, so it's yours to keep or "
        "remove.",
        kWordsLast}},
      {"s3",
       R"({"type":"s3","hot":{"endpoint":"https://s3.example","region":"r","bucket":"hot","access_key":"a","secret_key":"s"}})",
       false,
       {"Your backup stays in the bucket hot. Ferrolune never deletes it, so it's yours to keep or "
        "remove.",
        kWordsLast}},
      {"hosted", R"({"type":"cloud","api":"https://api.example","device_token":"t"})", true,
       {"Your backup stays in Ferrolune's storage, 12 files and 3 MB as of the last backup. "
        "Uninstalling doesn't delete it.",
        "Uninstalling doesn't cancel your subscription. To stop paying, cancel it from your "
        "account.",
        kWordsLast}},
  };
  for (const Case& c : cases) {
    // The last-good note of the first row would otherwise give the second, which has had no pass,
    // a file count and size.
    Home h;
    h.settings(c.store);
    if (c.last_good) h.last_good();
    EXPECT_EQ(h.plan().stays, c.stays) << c.name;
  }
}

// The words are the only way back for this computer alone while other
// computers back up to the same backup, as the last pass found them.
TEST(UninstallPlan, OtherComputersKeepTheBackupReadable) {
  const std::string gone =
      "Once the key is gone from this computer, your 24 words are the only way for it to read "
      "this backup again. ";
  struct Case {
    std::string others;  // the JSON list in last-good
    std::string said;
  };
  // The sentence changes from `it keeps` to `they keep` with more than one name, and joins several
  // with commas and a last `and`. In the last row the JSON escape decodes to a control character,
  // which has to come out as visible text, not raw.
  const Case cases[] = {
      {"[]", kWordsLast},
      {R"(["desk"])", gone + "desk has also backed up here. While Ferrolune is still set up "
                             "there, it keeps its own copy of the key and can read the backup."},
      {"[\"desk\",\"studio\",\"old\\u001bmac\"]",
       gone + "desk, studio and old\\u{1b}mac have also backed up here. While Ferrolune is still "
              "set up on them, they keep their own copies of the key and can read the backup."},
  };
  for (const Case& c : cases) {
    Home h;
    h.local_store("/backups/mine");
    std::ofstream(h.folder / "last-good")
        << R"({"time":5,"files":12,"bytes":3000000,"others":)" << c.others << "}";
    EXPECT_EQ(h.plan().stays.back(), c.said) << c.others;
  }
}

TEST(UninstallPlan, ABackupInsideTheStateFolderBlocksIt) {
  struct Case {
    const char* name;
    std::optional<std::string> store;  // under the state folder unless absolute
    std::optional<std::string> backup;  // a backup laid out there
    std::optional<std::string> blocked_at;
  };
  const std::vector<Case> cases = {
      {"store inside", "inside", std::nullopt, "inside"},
      {"store outside, like-named", "../Ferrolune2", std::nullopt, std::nullopt},
      {"settings unreadable, backup inside", std::nullopt, "kept/backup", "kept/backup"},
      {"store elsewhere, old backup inside", "/backups/mine", "old", "old"},
      {"settings unreadable, config alone", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Home h;
    // The like-named row gives `Ferrolune/../Ferrolune2`, a neighbour of the state folder. Its
    // text starts with the state folder's path both before and after the `..` is resolved, so a
    // plain comparison of strings would block it wrongly; folder names have to be compared whole.
    if (c.store) h.local_store(c.store->starts_with("/") ? fs::path(*c.store) : h.folder / *c.store);
    else std::ofstream(h.folder / "config.json") << "{broken";
    if (c.backup) make_backup(h.folder / *c.backup);
    // A stray `config` with no packs beside it is no backup.
    std::ofstream(h.folder / "config") << "x";
    records::UninstallPlan plan = h.plan();
    // What would be removed is listed even when the plan is blocked.
    EXPECT_FALSE(plan.removes.empty()) << c.name;
    if (!c.blocked_at) {
      EXPECT_FALSE(plan.blocked) << c.name << ": " << plan.blocked.value_or("");
      EXPECT_FALSE(plan.stays.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(plan.blocked, blocked_text(h.folder / *c.blocked_at)) << c.name;
    // A blocked plan makes no promise about what stays, since going ahead would delete the backup.
    EXPECT_TRUE(plan.stays.empty()) << c.name;
  }
  EXPECT_EQ(blocked_text("/x/y"),
            "Your backup is inside Ferrolune's own folder, at /x/y, so uninstalling would delete "
            "it. Move it somewhere else first, and point the `store` in settings at the new "
            "place.");
}

// Every entry below `root` with its size and change time.
std::map<fs::path, std::pair<uint64_t, int64_t>> tree(const fs::path& root) {
  std::map<fs::path, std::pair<uint64_t, int64_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders get size 0, but their change time still moves when an entry is added or removed, so
    // a scratch file made and deleted again in a folder below `root` can show too.
    out[e.path()] = {e.is_regular_file() ? e.file_size() : 0,
                     e.last_write_time().time_since_epoch().count()};
  }
  return out;
}

TEST(UninstallPlan, MakingItChangesNothing) {
  Home h;
  // A backup inside the state folder takes the plan through its refusal, so that path is shown to
  // leave the disk alone as well.
  h.local_store(h.folder / "inside");
  make_backup(h.folder / "inside");
  h.last_good();
  fs::create_directories(h.home / ".local/share/ferrolune-keychain/com.ferrolune.key");
  const auto before = tree(h.home);
  (void)h.plan();
  EXPECT_EQ(tree(h.home), before);
}

TEST(UninstallPlan, EnclosingApp) {
  // Each pair is a program path and the app it belongs to. The nearest .app folder wins when two
  // are nested, the path may be the app itself, upper and lower case differ, and none of these
  // paths has to exist.
  const std::vector<std::pair<std::optional<fs::path>, std::optional<fs::path>>> cases = {
      {"/opt/Ferrolune.app/Contents/Resources/bin/ferrolune", "/opt/Ferrolune.app"},
      {"/a/Ferrolune.app/b/Ferrolune.app/bin/ferrolune", "/a/Ferrolune.app/b/Ferrolune.app"},
      {"/opt/Ferrolune.app", "/opt/Ferrolune.app"},
      {"/opt/ferrolune.app/bin/ferrolune", std::nullopt},
      {"/usr/bin/ferrolune", std::nullopt},
      {"ferrolune", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [program, app] : cases) {
    EXPECT_EQ(enclosing_app(program), app) << program.value_or("none");
  }
}

// The command goes with the app only while it is a link that leads into
// it; a link elsewhere (a neighbour whose name only starts the same way
// too) or a file of the same name is the person's own.
TEST(UninstallPlan, TheCommandLinkGoesOnlyWhenItLeadsIntoTheApp) {
  struct Case {
    std::string what;
    std::function<void(const fs::path& link, const fs::path& app)> make;
    bool goes;
  };
  const Case cases[] = {
      {"into the app",
       [](const fs::path& link, const fs::path& app) {
         fs::create_symlink(app / "Contents/Resources/bin/ferrolune", link);
       },
       true},
      {"to a neighbour",
       [](const fs::path& link, const fs::path& app) {
         // Adding to the string gives the neighbour Ferrolune.app2 rather than a folder inside the
         // app. Its path starts with the app's path as text, which must not be enough to count as
         // leading into it.
         fs::create_directories(app.string() + "2");
         std::ofstream(app.string() + "2/ferrolune") << "x";
         fs::create_symlink(app.string() + "2/ferrolune", link);
       },
       false},
      {"a file", [](const fs::path& link, const fs::path&) { std::ofstream(link) << "x"; }, false},
      {"a link that leads nowhere",
       [](const fs::path& link, const fs::path& app) { fs::create_symlink(app / "gone", link); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Home h;
    const fs::path app = h.home / "Applications/Ferrolune.app";
    const fs::path program = app / "Contents/Resources/bin/ferrolune";
    fs::create_directories(program.parent_path());
    // The program has to be a real file: the first row's link then resolves, while the last row's
    // points into the app at a name that isn't there and doesn't count.
    std::ofstream(program) << "program";
    fs::create_directories(h.home / ".local/bin");
    const fs::path link = h.home / ".local/bin/ferrolune";
    c.make(link, app);
    const records::UninstallPlan plan = h.plan(program);
    const Removal listed = Removal::at("The command `ferrolune`, a link to the app", link);
    EXPECT_EQ(std::find(plan.removes.begin(), plan.removes.end(), listed) != plan.removes.end(),
              c.goes);
    EXPECT_EQ(command_link(h.home, app), c.goes ? std::optional(link) : std::nullopt);
  }
}

}  // namespace
}  // namespace ferrolune::uninstall
