/*
 * Settings are written to a scratch home and read back as exact bytes, then turned into what a
 * backup needs: the chosen drives, the root folders, the exclusion rules and the opened store.
 * Tests that need a whole Config start from one small value and change the members they are about.
 * Drive and root tests reach the machine through a pair of listing functions, so they can feed
 * made-up mounts and count how often the drives are asked for. The last tests open a store and
 * check that the settings reached it.
 */
#include "core/state/views.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/error_kinds.h"
#include "core/control/control.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "core/store/local.h"
#include "tests/platform/computer.h"
#include "tests/core/state/state_home.h"
#include "tests/support/s3rver.h"

namespace ferrolune::config {
namespace {
namespace fs = std::filesystem;
using testing::StateHome;

// Sets the store, the host and one chosen folder, and leaves every other member at its default.
// The save test spells out those defaults in full, so a changed default in Config shows up there
// first.
Config basic() {
  Config c;
  c.store = LocalStore{"/backup", false};
  c.host = "mac";
  c.sources = {"/home/a"};
  return c;
}

// The file follows the members' order, not the alphabet, and its exact layout is pinned. An unset
// thread count is written as null, while drives and rules_off, left at their defaults here, don't
// appear at all.
TEST(SettingsSave, FullSaveInDeclarationOrder) {
  StateHome h;
  Config c = basic();
  // Times are minutes since midnight: 22 * 60 = 1320 is written as "22:00" and 7 * 60 = 420 as
  // "07:00". The end is smaller than the start because the window runs over midnight.
  c.quiet_hours = Window{{22 * 60}, {7 * 60}};
  ASSERT_TRUE(save(c, h.home()));
  EXPECT_EQ(StateHome::read(h.settings()), R"({
  "store": {
    "type": "local",
    "path": "/backup",
    "discard_data": false
  },
  "host": "mac",
  "sources": [
    "/home/a"
  ],
  "only_sources": false,
  "excluded": [],
  "included": [],
  "upload_limit_mbps": 0,
  "auto_throttle": true,
  "threads": null,
  "keep_forever": false,
  "words_confirmed": true,
  "quiet_hours": {
    "start": "22:00",
    "end": "07:00"
  }
})");
  EXPECT_EQ(load_unchecked(h.home(), nullptr).value(), c);

  // The byte 0xe9 opens a three-byte UTF-8 sequence that never continues, so this path can't be
  // put in JSON text. The save has to fail before it touches the file already there.
  Config bad = c;
  bad.sources.push_back("/home/a/caf\xe9");
  EXPECT_FALSE(save(bad, h.home()));
  EXPECT_EQ(load_unchecked(h.home(), nullptr).value(), c);  // the old file stays
}

// This edit works on the JSON itself and not on a Config, so the unknown member "zz" survives. It
// also writes keys sorted at each level, unlike a full save. The member is removed and not set to
// true, because a missing one loads as true.
TEST(SettingsSave, ConfirmingTheWordsRemovesAFalseMemberAndSortsTheFile) {
  StateHome h;
  h.write_settings(R"({"words_confirmed": false, "host": "mac", "zz": [1, 2],)"
                   R"( "store": {"type": "local", "path": "/backup", "discard_data": true},)"
                   R"( "sources": ["/a"]})");
  ASSERT_TRUE(set_words_confirmed(h.home()));
  EXPECT_EQ(StateHome::read(h.settings()), R"({
  "host": "mac",
  "sources": [
    "/a"
  ],
  "store": {
    "discard_data": true,
    "path": "/backup",
    "type": "local"
  },
  "zz": [
    1,
    2
  ]
})");
  EXPECT_TRUE(load_unchecked(h.home(), nullptr)->words_confirmed);
}

// Only a literal false is edited. A missing member, true, and values of the wrong type such as
// "no" or 0 leave the file as it was, and the call still succeeds.
TEST(SettingsSave, ConfirmingTheWordsLeavesAnyOtherFileAlone) {
  for (const char* member : {"", R"(, "words_confirmed": true)", R"(, "words_confirmed": "no")",
                             R"(, "words_confirmed": 0)"}) {
    SCOPED_TRACE(member);
    StateHome h;
    // The text is compact while the edit writes indented JSON, so even a rewrite that changed no
    // value would show in the byte comparison below.
    std::string text = std::string(R"({"store": {"type": "local", "path": "/b"})") + member + "}";
    h.write_settings(text);
    struct stat before {};
    ASSERT_EQ(::stat(h.settings().c_str(), &before), 0);
    ASSERT_TRUE(set_words_confirmed(h.home()));
    struct stat after {};
    ASSERT_EQ(::stat(h.settings().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // a write would replace the file
    EXPECT_EQ(StateHome::read(h.settings()), text);
  }
}

// With no file, the edit hands on the system's ENOENT and doesn't turn it into NotSetUp. A text
// that parses but isn't an object, "[false]", and one that doesn't parse, "{", both fail too.
TEST(SettingsSave, MemberEditFailures) {
  StateHome h;
  Result<void> missing = set_words_confirmed(h.home());
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().has<NotSetUp>());
  EXPECT_EQ(os_code(missing.error()), ENOENT);
  h.write_settings("[false]");
  EXPECT_FALSE(clear_moving_in(h.home()));
  h.write_settings("{");
  EXPECT_FALSE(clear_moving_in(h.home()));
}

// Here the type of the value doesn't matter: the string "soon" goes as well, where the edit for
// words_confirmed acts on false alone.
TEST(SettingsSave, ClearMovingInRemovesAnyValue) {
  StateHome h;
  h.write_settings(R"({"moving_in": "soon", "store": {"type": "local", "path": "/b"}})");
  ASSERT_TRUE(clear_moving_in(h.home()));
  EXPECT_EQ(StateHome::read(h.settings()),
            "{\n  \"store\": {\n    \"path\": \"/b\",\n    \"type\": \"local\"\n  }\n}");
}

// The two views treat a repeated drive differently. For the choice the first entry wins, so "d1"
// is true, but one false entry anywhere is enough to be listed as left out, so "d1" is in that set
// too. Ids are compared with their case: "D3" says nothing about "d3".
TEST(Drives, ChoiceAndLeftOut) {
  Config c = basic();
  c.drives = {{"d1", true}, {"d2", false}, {"d1", false}, {"D3", true}};
  EXPECT_EQ(drive_choice(c, "d1"), true);
  EXPECT_EQ(drive_choice(c, "d2"), false);
  EXPECT_EQ(drive_choice(c, "d3"), std::nullopt);
  EXPECT_EQ(drives_left_out(c), (std::set<std::string>{"d1", "d2"}));
}

// Stands in for the system's listings. The functions from mounts() hold a pointer to this object,
// so it must outlive them, and changes to its fields show at the next call.
struct Listing {
  std::vector<fs::path> beside{"/srv/shared"};
  std::vector<MountedDrive> drives{{"d1", "Photos", "/media/Photos"},
                                   {"d2", "Old", "/media/Old"},
                                   {"d3", "Work", "/media/Work"}};
  int asked = 0;
  Mounts mounts() {
    return {[this] { return beside; },
            [this](const volumes::DriveChoice&) {
              ++asked;
              return drives;
            }};
  }
};

TEST(Drives, ChosenVolumes) {
  Listing l;
  Config c = basic();
  EXPECT_TRUE(chosen_volumes(c, l.mounts()).empty());
  c.drives = {{"d1", false}};
  EXPECT_TRUE(chosen_volumes(c, l.mounts()).empty());
  EXPECT_EQ(l.asked, 0);  // nothing chosen: nothing listed

  // The result keeps the listing's order, d1 then d3, not the order of the settings. The first
  // entry for d3 is true and wins over the later false one, and the drives are listed once for the
  // whole call.
  c.drives = {{"d3", true}, {"d2", false}, {"d1", true}, {"d3", false}};
  EXPECT_EQ(chosen_volumes(c, l.mounts()), (std::vector<MountedDrive>{l.drives[0], l.drives[2]}));
  EXPECT_EQ(l.asked, 1);

  // The drive holding the backup is never backed up.
  c.store = LocalStore{"/media/Work//Backups/", false};
  // The store lies under /media/Work, so d3 drops out although it is chosen. The doubled and
  // trailing slashes must not hide that match.
  EXPECT_EQ(chosen_volumes(c, l.mounts()), std::vector<MountedDrive>{l.drives[0]});

  c.only_sources = true;
  // The counter stands at 2 after the calls above, so it is cleared to show that with only_sources
  // the drives aren't even listed.
  l.asked = 0;
  EXPECT_TRUE(chosen_volumes(c, l.mounts()).empty());
  EXPECT_EQ(l.asked, 0);
}

// The roots of a pass from the settings, on real folders: links are
// followed to tell one folder from another, and an included path gives a
// root only when it is a folder.
class Roots : public ::testing::Test {
 protected:
  using Paths = std::vector<fs::path>;
  // The three links cover the cases that matter: home/a/data leads out of home/a, docs-link leads
  // to a folder within it, and alias is a second name for home/a itself. The folders come first,
  // since a link can't be made in a folder that doesn't exist.
  Roots() {
    for (const char* f : {"home/a/Docs", "home/b", "data", "shared", "store-disk", "media/Photos"}) {
      fs::create_directories(dir / f);
    }
    std::ofstream(dir / "home/b/notes.txt") << "x";
    const std::pair<const char*, const char*> links[] = {
        {"home/a/data", "data"}, {"home/a/docs-link", "home/a/Docs"}, {"alias", "home/a"}};
    for (const auto& [link, to] : links) fs::create_directory_symlink(dir / to, dir / link);
  }
  fs::path at(const char* p) const { return dir / p; }
  Paths at(std::initializer_list<const char*> ps) const {
    Paths out;
    for (const char* p : ps) out.push_back(at(p));
    return out;
  }
  testing::TempDir dir;
};

TEST_F(Roots, OnePerFolderWithLinksFollowed) {
  // Expected roots keep the spelling they were given: home/a/data stays as written and isn't
  // replaced by the folder it leads to. Of several names for one folder the first is kept.
  struct Case {
    Paths sources, included, roots;
    const char* name;
  } cases[] = {
      {at({"home/a", "home/a/data"}), {}, at({"home/a", "home/a/data"}),
       "a chosen folder reached through a link inside another stays a root"},
      {at({"home/a", "home/a/docs-link"}), {}, at({"home/a"}),
       "a link to a folder inside a chosen one adds nothing"},
      {at({"home/a"}), at({"home/b/notes.txt"}), at({"home/a"}), "an included file is no root"},
      {at({"home/a"}), at({"gone"}), at({"home/a"}), "an included path that doesn't exist is no root"},
      {at({"home/a"}), at({"home/b"}), at({"home/a", "home/b"}),
       "an included folder outside the chosen ones is a root"},
      // The pass names it as unreadable, so the person learns it is gone.
      {at({"home/a", "gone"}), {}, at({"home/a", "gone"}), "a chosen folder that doesn't exist stays"},
      {at({"home/a", "home/a/"}), {}, at({"home/a"}), "a trailing separator names the same folder"},
      {at({"home/a", "home/a/../a"}), {}, at({"home/a"}), "a way back up names the same folder"},
      {at({"home/a", "alias"}), {}, at({"home/a"}), "a link to a chosen folder names the same folder"},
      {at({"home/a"}), at({"alias"}), at({"home/a"}),
       "a chosen folder included again through a link adds nothing"},
  };
  for (const Case& c : cases) {
    // Each row has to give the same roots both ways, so included folders count even when only the
    // sources are wanted. The empty Mounts shows that roots() copes without any listings.
    for (bool only_sources : {false, true}) {
      Config config = basic();
      config.sources = c.sources;
      config.included = c.included;
      config.only_sources = only_sources;
      EXPECT_EQ(roots(config, Mounts{}), c.roots) << c.name << (only_sources ? " (only sources)" : "");
    }
  }
}

TEST_F(Roots, PlacesAndDrivesFollowTheChosenFolders) {
  Mounts mounts{[this] { return Paths{at("shared"), at("store-disk")}; },
                [this](const volumes::DriveChoice&) {
                  return std::vector<MountedDrive>{{"d1", "Photos", at("media/Photos")}};
                }};
  Config c = basic();
  c.sources = {at("home/a")};
  c.included = {at("home/b")};
  c.drives = {{"d1", true}};
  // The place that holds the backup is no place to back up.
  c.store = LocalStore{at("store-disk/Backups"), false};
  // Roots come in a fixed order: chosen folders, places beside the home, drives, then included
  // folders. store-disk is left out although its Backups folder was never made, so the match can't
  // depend on the store existing.
  EXPECT_EQ(roots(c, mounts), (Paths{at("home/a"), at("shared"), at("media/Photos"), at("home/b")}));
  c.only_sources = true;
  // With only_sources the shared place and the drive go, while the included folder stays.
  EXPECT_EQ(roots(c, mounts), (Paths{at("home/a"), at("home/b")}));
}

// The listings of a computer's mount table: its own disk in the drive
// folder is backed up beside the home folder, and a drive holding Time
// Machine backups is offered only because the settings choose it.
TEST(Drives, TheSystemsListingsFollowTheSettings) {
  testing::Computer pc;
  // The device number ties each disk to its mount below: "8:17" is both this partition and the one
  // mounted as Photos. The last argument is the id that the settings use to choose a drive.
  pc.add({"8:17", std::string(testing::kUsbDisk) + "sdb/sdb1", "photos-uuid"});
  pc.add({"8:33", std::string(testing::kUsbDisk) + "sdc/sdc1", "tm-uuid"});
  pc.add({"259:2", std::string(testing::kNvme) + "nvme0n1p2", "work-uuid"});
  fs::path photos = pc.mount({"media/alice/Photos", "8:17", "/dev/sdb1"});
  fs::path old = pc.mount({"media/alice/Old", "8:33", "/dev/sdc1"});
  // This folder is what marks the drive as holding Time Machine backups, so it has to be there
  // before the drives are listed.
  fs::create_directories(old / "Backups.backupdb");
  fs::path work = pc.mount({"media/alice/Work", "259:2", "/dev/nvme0n1p2"});
  Mounts mounts = Mounts::of(pc.system());

  Config c = basic();
  c.drives = {{"photos-uuid", true}};
  EXPECT_EQ(chosen_volumes(c, mounts), (std::vector<MountedDrive>{{"photos-uuid", "Photos", photos}}));
  c.drives = {{"photos-uuid", true}, {"tm-uuid", true}};
  EXPECT_EQ(chosen_volumes(c, mounts), (std::vector<MountedDrive>{{"photos-uuid", "Photos", photos},
                                                                  {"tm-uuid", "Old", old}}));
  // Work appears without any entry in c.drives, because it counts as a place beside the home. That
  // is also why it comes before the two chosen drives.
  EXPECT_EQ(roots(c, mounts), (std::vector<fs::path>{"/home/a", work, photos, old}));
}

// The rules built from the settings, judged on paths: the person's choices,
// the program's own places, and turned-off rules (a protecting one stays on,
// a name of no rule changes nothing).
TEST(Excludes, FromTheSettings) {
  StateHome h;
  fs::path home = *h.home();
  fs::path project = home / "site";
  fs::create_directories(project / "node_modules");
  h.write(project / "package.json", "{}");
  Config c = basic();
  c.excluded = {home / "Work" / "tmp"};
  c.included = {home / "Work" / "tmp" / "keep"};
  c.store = LocalStore{home / "Backups//", false};
  // The three names take different ways: the first matches no rule, the second is a protecting
  // rule that .DS_Store still meets below, and the third really is turned off, which the
  // node_modules check shows.
  c.rules_off = {"no such rule", "system file",
                 "JavaScript dependencies, npm install rebuilds them, beside its project file"};
  Result<excludes::Excludes> rules = excludes(c, h.home());
  ASSERT_TRUE(rules) << rules.error().full();
  EXPECT_EQ(rules->home(), home);
  using Kind = excludes::Trace::Kind;
  // `at` is the folder whose exclusion decided the matter, not the file asked about. It is empty
  // for a system file, which no chosen folder accounts for.
  auto skipped = [](std::string_view reason, std::optional<fs::path> at) {
    return excludes::Trace{Kind::Skipped, std::string(reason), std::move(at)};
  };
  struct Case {
    fs::path file;
    excludes::Trace want;
  } cases[] = {
      {home / "Work" / "tmp" / "a.txt", skipped(excludes::kYouExcluded, home / "Work" / "tmp")},
      {home / "Work" / "tmp" / "keep" / "b.txt", {}},
      {home / "Work" / "c.txt", {}},
      {h.settings(), skipped(excludes::kOwnFiles, h.folder())},
      {home / "Backups" / "config", skipped(excludes::kOwnFiles, home / "Backups")},
      {home / ".DS_Store", skipped(excludes::kSystemFile, std::nullopt)},
  };
  for (const Case& k : cases) {
    // The settings file is one of the rows, so this overwrites config.json with "x". That does no
    // harm, as the rules were built beforehand.
    h.write(k.file, "x");
    Result<excludes::Trace> got = rules->trace(home, k.file);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(*got, k.want) << k.file;
  }
  EXPECT_EQ(rules->check_dir(project / "node_modules", {"node_modules", "package.json"}), std::nullopt);
  // The same folder under default settings is skipped, which proves that the pass above comes from
  // rules_off and not from a badly laid out project.
  EXPECT_NE(excludes(basic(), h.home())->check_dir(project / "node_modules",
                                                   {"node_modules", "package.json"}),
            std::nullopt);

  EXPECT_EQ(excludes(c, std::nullopt).error().message(), "there's no home folder for this user");
}

TEST(OpenStore, LocalFolder) {
  StateHome h;
  fs::path root = *h.home() / "backup";
  fs::create_directory(root);
  Config c = basic();
  // discard_data is true here, the opposite of basic(), so a flag lost on the way to the store
  // would be noticed.
  c.store = LocalStore{root, true};
  Result<std::shared_ptr<store::Store>> s = open_store(c);
  ASSERT_TRUE(s);
  auto* local = dynamic_cast<store::local::LocalStore*>(s->get());
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->root(), root);
  EXPECT_TRUE(local->discard_data());
}

TEST(OpenStore, S3BucketWithSlashesAfterTheEndpoint) {
  // Without the test server the test is skipped on a developer's machine but fails where it is
  // required, so a broken setup there can't pass unseen.
  if (auto why = testing::S3rver::unavailable()) {
    if (testing::S3rver::required()) FAIL() << *why << " (CI=true needs it)";
    GTEST_SKIP() << *why;
  }
  auto s3 = testing::S3rver::start({"hot"});
  Config c = basic();
  // The two extra slashes must not end up in the request paths. The "mac/" at the end must not
  // show in the keys either: the listing below gives "config", just as it was put.
  S3Config hot{s3->endpoint() + "//", "us-east-1", "hot", "S3RVER", "S3RVER", "mac/"};
  c.store = S3Store{hot, std::nullopt};
  Result<std::shared_ptr<store::Store>> s = open_store(c);
  ASSERT_TRUE(s);
  control::Control control;
  ASSERT_TRUE((*s)->put("config", Bytes{1, 2, 3}, pack::Tier::Meta, control));
  EXPECT_EQ((*s)->get("config").value(), (Bytes{1, 2, 3}));
  auto listed = (*s)->list("");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].key, "config");
}

}  // namespace
}  // namespace ferrolune::config
