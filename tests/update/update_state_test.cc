// The self-update state: which app the running executable belongs to, what
// its Info.plist gives, and the refused versions kept in the update folder.
#include "update/update.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/base64.h"
#include "tests/update/update_fixture.h"

namespace ferrolune::update {
namespace {

namespace fs = std::filesystem;
using testing::UpdateFixture;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::trunc) << text;
}

TEST(AppAround, OnlyABundleNamedExactlyFerroluneApp) {
  UpdateFixture f("1.4.0");
  const fs::path apps = f.home() / "Applications";
  write(apps / "Other.app/Contents/Info.plist", testing::info_plist("9.9"));
  write(apps / "ferrolune.app/Contents/Info.plist", testing::info_plist("9.8"));
  write(apps / "Ferrolune.app/Contents/Ferrolune.app/Contents/x", "");  // no Info.plist

  struct Case {
    const char* exe;
    bool has_app;
    const char* version;
  };
  const Case cases[] = {
      {"Ferrolune.app/Contents/Resources/bin/ferrolune", true, "1.4.0"},
      {"Ferrolune.app/Contents/MacOS/Ferrolune", true, "1.4.0"},
      {"Other.app/Contents/Resources/bin/ferrolune", false, "0.1.3"},
      {"ferrolune.app/Contents/Resources/bin/ferrolune", false, "0.1.3"},
      // The nearest bundle counts, even when it gives nothing.
      {"Ferrolune.app/Contents/Ferrolune.app/Contents/x", false, "0.1.3"},
      {"bin/ferrolune", false, "0.1.3"},
  };
  for (const auto& c : cases) {
    auto u = f.load(apps / c.exe);
    EXPECT_EQ(u->app().has_value(), c.has_app) << c.exe;
    EXPECT_EQ(u->running_version(), c.version) << c.exe;
    EXPECT_EQ(u->exe(), apps / c.exe);
  }
}

TEST(AppAround, NoExecutableMeansNoApp) {
  UpdateFixture f;
  auto u = Update::load(testing::copy_of(f.keys()), std::make_shared<testing::MemoryAnchor>(),
                        Where{f.home().path(), std::nullopt});
  EXPECT_FALSE(u->app());
  EXPECT_FALSE(u->exe());
  EXPECT_FALSE(u->stamp());
  EXPECT_EQ(u->running_version(), "0.1.3");
}

TEST(AppAround, StampIsTheExecutablesFile) {
  UpdateFixture f;
  auto u = f.load();
  ASSERT_TRUE(u->stamp());
  EXPECT_EQ(u->stamp(), stamp_of(f.exe()));
  // Made beside the old file and renamed over it, as a new version comes,
  // so it can't be given the old one's inode.
  std::ofstream(f.exe().string() + ".new") << "new";
  fs::rename(f.exe().string() + ".new", f.exe());
  EXPECT_NE(stamp_of(f.exe()), u->stamp());
}

std::string key_of(size_t n) {
  std::vector<uint8_t> bytes(n, 7);
  return base64::to_base64(bytes);
}

TEST(InfoPlist, UpdateKeyOnlyWhenItIs32Bytes) {
  struct Case {
    std::string key;
    bool has_key;
  };
  const Case cases[] = {
      {key_of(32), true},
      {key_of(31), false},
      {key_of(33), false},
      {"not base64!", false},
  };
  for (const auto& c : cases) {
    UpdateFixture f;
    f.write_plist(testing::info_plist("2.0", c.key));
    auto app = AppInfo::read(f.bundle());
    ASSERT_TRUE(app) << c.key;
    EXPECT_EQ(app->version, "2.0");
    EXPECT_EQ(app->update_key.has_value(), c.has_key) << c.key;
  }
}

TEST(InfoPlist, StringValuesSearchedAsText) {
  struct Case {
    const char* text;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"<key>V</key><string>1.2</string>", "1.2"},
      {"<key>V</key>\n\t  <string>\n 1.2 \n</string>", "1.2"},
      {"<key>V</key><string>1.2</string><key>V</key><string>3</string>", "1.2"},
      {"<key>V</key><integer>5</integer><string>1.2</string>", std::nullopt},
      {"<key>V</key><string>   </string>", std::nullopt},
      {"<key>V</key><string>1.2", std::nullopt},
      {"<key>W</key><string>1.2</string>", std::nullopt},
      {"<key>v</key><string>1.2</string>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plist_string(c.text, "V"), c.value) << c.text;
}

TEST(InfoPlist, NoVersionNoApp) {
  UpdateFixture f;
  f.write_plist("<plist><dict><key>SUPublicEDKey</key><string>" + key_of(32) +
                "</string></dict></plist>");
  EXPECT_FALSE(AppInfo::read(f.bundle()));
  EXPECT_EQ(f.load()->running_version(), "0.1.3");
  fs::remove(f.bundle() / kInfoPlist);
  EXPECT_FALSE(AppInfo::read(f.bundle()));
}

TEST(RefusedNote, ReadLeniently) {
  auto list = parse_refused("1.2 1700000000\r\n\n 1.9 5\n1.3\n1.4 soon\n1.5 12 extra\n1.6 -4");
  EXPECT_EQ(list, (std::vector<RefusedEntry>{{"1.2", 1700000000},
                                             {"1.3", std::nullopt},
                                             {"1.4", std::nullopt},
                                             {"1.5", 12},
                                             {"1.6", std::nullopt}}));
  EXPECT_EQ(parse_refused("1.7 +9\n1.8 99999999999999999999"),
            (std::vector<RefusedEntry>{{"1.7", 9}, {"1.8", std::nullopt}}));
}

TEST(RefusedNote, RefusingAgainReplacesOnlyThatVersionsLine) {
  UpdateFixture f;
  auto u = f.load();
  ASSERT_TRUE(u->refuse("1.2", 100));
  ASSERT_TRUE(u->refuse("1.20", std::nullopt));
  ASSERT_TRUE(u->refuse("1.2x", 50));
  ASSERT_TRUE(u->refuse("1.2", std::nullopt));
  EXPECT_EQ(u->read_note(kRefusedNote), "1.20\n1.2x 50\n1.2");
  const std::vector<RefusedEntry> want{{"1.20", std::nullopt}, {"1.2x", 50}, {"1.2", std::nullopt}};
  EXPECT_EQ(u->refused(), want);
  EXPECT_EQ(f.load()->refused(), want);  // and a new start reads the same
}

TEST(RefusedNote, InForceOnlyWhileUntilIsAboveNow) {
  UpdateFixture f;
  auto u = f.load();
  ASSERT_TRUE(u->refuse("1.1", 1000));
  ASSERT_TRUE(u->refuse("1.2", std::nullopt));
  ASSERT_TRUE(u->refuse("1.3", 1001));
  EXPECT_EQ(refused_versions(f.folder(), f.keys(), f.anchor(), 1000),
            (std::vector<std::string>{"1.2", "1.3"}));
  EXPECT_EQ(refused_versions(f.folder(), f.keys(), f.anchor(), 999),
            (std::vector<std::string>{"1.1", "1.2", "1.3"}));
  EXPECT_TRUE(u->is_refused("1.1", 999));
  EXPECT_FALSE(u->is_refused("1.1", 1000));
  EXPECT_TRUE(u->is_refused("1.2", UINT64_MAX));
  EXPECT_FALSE(u->is_refused("1.4", 0));
}

TEST(RefusedNote, UnreadableNoteGivesNothing) {
  UpdateFixture f;
  ASSERT_TRUE(f.load()->refuse("1.1", std::nullopt));
  auto other_keys = keys::Keys::generate();
  EXPECT_TRUE(refused_versions(f.folder(), other_keys, f.anchor(), 0).empty());
  testing::MemoryAnchor empty_anchor;  // a note put back from elsewhere
  EXPECT_TRUE(refused_versions(f.folder(), f.keys(), empty_anchor, 0).empty());
  fs::remove_all(f.folder());
  EXPECT_TRUE(refused_versions(f.folder(), f.keys(), f.anchor(), 0).empty());
  EXPECT_TRUE(f.load()->refused().empty());
}

TEST(RefusedNote, FailedWriteChangesNeitherNoteNorList) {
  UpdateFixture f;
  auto u = f.load();
  ASSERT_TRUE(u->refuse("1.1", std::nullopt));
  f.anchor().refuse_writes(true);
  EXPECT_FALSE(u->refuse("1.2", std::nullopt));
  EXPECT_EQ(u->refused(), (std::vector<RefusedEntry>{{"1.1", std::nullopt}}));
  f.anchor().refuse_writes(false);
  EXPECT_EQ(u->read_note(kRefusedNote), "1.1");
}

TEST(UpdateNotes, WrittenPrivateAndTrimmedOnRead) {
  UpdateFixture f;
  auto u = f.load();
  ASSERT_TRUE(u->write_note(kGoodNote, "  1.3.9\n"));
  EXPECT_EQ(u->read_note(kGoodNote), "1.3.9");
  EXPECT_EQ(fs::status(f.folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(u->write_note(kGoodNote, " \n"));
  EXPECT_EQ(u->read_note(kGoodNote), std::nullopt);
  ASSERT_TRUE(u->remove_note(kGoodNote));
  ASSERT_TRUE(u->remove_note(kGoodNote));
  EXPECT_FALSE(fs::exists(f.folder() / kGoodNote));
}

TEST(UpdateNotes, TrialSaveFailureIsDropped) {
  UpdateFixture f;
  auto u = f.load();
  u->save_trial(Trial{"1.4.0", 2, 1});
  EXPECT_EQ(u->read_note(kTrialNote), R"({"version":"1.4.0","starts":2,"failed_passes":1})");
  f.anchor().refuse_writes(true);
  u->save_trial(Trial{"1.4.0", 3, 1});
  f.anchor().refuse_writes(false);
  EXPECT_EQ(u->read_note(kTrialNote), R"({"version":"1.4.0","starts":2,"failed_passes":1})");
}

}  // namespace
}  // namespace ferrolune::update
