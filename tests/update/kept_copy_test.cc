// Keeping a copy of the app and putting it back: what is kept is proved
// before it goes back, and a going back killed at any point leaves one
// whole version at the app's path.
#include "update/kept_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "base/sync_point.h"
#include "tests/support/crash.h"
#include "tests/support/temp_dir.h"
#include "update/bundle/bundle_maker.h"
#include "update/tree_hash.h"

namespace ferrolune::update {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Matches the key and its value only when they are laid out with a newline and two spaces between
// them; a plist indented with tabs gives nullopt. A file that can't be read gives empty text and
// so nullopt too. For `<string>1.0</string>`, `at` moves past the opening tag and the text up to
// the closing one, "1.0", is returned.
std::optional<std::string> plist_version(const fs::path& bundle) {
  std::ifstream in(bundle / "Contents/Info.plist");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string key = "<key>CFBundleVersion</key>\n  <string>";
  size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  at += key.size();
  return text.substr(at, text.find("</string>", at) - at);
}

// The notes of the update folder, in memory.
struct Notes {
  // std::less<> lets read_note look up a string_view without making a string of it first.
  std::map<std::string, std::string, std::less<>> notes;
  // How many times the settle step given to put_back() has run: once for a going back that
  // succeeds, none for one that is refused.
  int settled = 0;
  // The functions hold `this`, so the Notes must stay where it is for as long as the Records is in
  // use.
  Records records() {
    return Records{
        .read_note = [this](std::string_view name) -> std::optional<std::string> {
          auto it = notes.find(name);
          if (it == notes.end()) return std::nullopt;
          return it->second;
        },
        .write_note =
            [this](std::string_view name, std::string_view text) -> Result<void> {
          notes[std::string(name)] = std::string(text);
          return {};
        },
        .remove_note = [this](std::string_view name) { notes.erase(std::string(name)); },
        .version_of = plist_version,
    };
  }
};

class KeptCopyTest : public ::testing::Test {
 public:
  void make_app(const std::string& version, const bundle::Signer& signer = {}) {
    fs::create_directories(app_.parent_path());
    ASSERT_TRUE(bundle::make(app_,
                             {.agent = agent_, .app = std::nullopt, .version = version,
                              .update_key = std::nullopt},
                             signer));
  }
  // A tree that can't be hashed gives a sentence instead of a hash, so comparing it with a real
  // hash fails and prints the reason.
  std::string hash_of(const fs::path& p) {
    auto hash = tree_hash(p);
    return hash ? *hash : "nothing whole: " + hash.error().full();
  }
  std::string failure(const Result<void>& r) { return r ? "success" : r.error().full(); }
  // Version 1.0 kept, 2.0 installed.
  void kept_one_installed_two() {
    // 1.0 must be hashed and kept before 2.0 is made, because both are made at the same path.
    make_app("1.0");
    one_ = hash_of(app_);
    ASSERT_TRUE(kept_.keep(app_, "1.0"));
    make_app("2.0");
    two_ = hash_of(app_);
  }
  // Needs a record that parses: the result of parse() is used unchecked, so call this only after a
  // keep().
  void edit_record(const std::function<void(KeptRecord&)>& edit) {
    auto record = *KeptRecord::parse(notes_.notes["kept"]);
    edit(record);
    notes_.notes["kept"] = record.text();
  }
  // Goes back to 1.0 whatever is installed, counting each run of the settle step in
  // notes_.settled.
  Result<void> put_back() {
    return kept_.put_back(app_, "1.0", [this]() -> Result<void> {
      ++notes_.settled;
      return {};
    });
  }

  TempDir dir_{"ferrolune-kept"};
  fs::path app_ = dir_ / "Applications/Ferrolune.app";
  fs::path folder_ = dir_ / "state/update";
  // Read each time make_app() runs, so a test that wants a larger bundle sets it before making
  // one.
  fs::path agent_ = "/bin/true";
  Notes notes_;
  Mutex lock_;
  // Built from folder_, notes_ and lock_, and its records point into notes_, so it must be
  // declared after all three.
  KeptCopy kept_{folder_, notes_.records(), lock_};
  std::string one_, two_;
};

TEST_F(KeptCopyTest, KeepsAProvedCopyAndRecordsIt) {
  make_app("1.0");
  ASSERT_TRUE(kept_.keep(app_, "1.0"));
  EXPECT_EQ(hash_of(kept_.copy()), hash_of(app_));
  // The record is one line: version, hash and path with a space between each.
  EXPECT_EQ(notes_.notes["kept"], "1.0 " + hash_of(app_) + " " + app_.string());
  EXPECT_EQ(fs::status(folder_).permissions(), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(kept_.copy_in_making()));
  EXPECT_EQ(failure(kept_.check(kept_.copy(), app_, "1.0")), "success");

  // A second keep replaces the first, and a leftover of an interrupted one goes.
  fs::create_directories(kept_.copy_in_making() / "junk");
  // The copy in making now holds a junk folder, as if an earlier keep had stopped halfway. This
  // keep has to succeed all the same and leave nothing of it behind.
  make_app("1.1");
  ASSERT_TRUE(kept_.keep(app_, "1.1"));
  EXPECT_EQ(plist_version(kept_.copy()), "1.1");
  EXPECT_FALSE(fs::exists(kept_.copy_in_making()));
}

TEST_F(KeptCopyTest, RecordReadsBackWithSpacesInThePath) {
  // Only the first two spaces separate fields; the rest is the path. So "1.0" and "abc" are split
  // off, and the space in "/home/a b" stays in the path.
  auto record = KeptRecord::parse("1.0 abc /home/a b/Applications/Ferrolune.app");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.0");
  EXPECT_EQ(record->hash, "abc");
  EXPECT_EQ(record->path, "/home/a b/Applications/Ferrolune.app");
  // With no second space there is no path, and the record doesn't parse.
  EXPECT_FALSE(KeptRecord::parse("1.0 abc"));
}

TEST_F(KeptCopyTest, ABundleThatReachesOutIsNeverKept) {
  make_app("1.0");
  fs::create_symlink("/etc", app_ / "Contents/Resources/etc");
  auto kept = kept_.keep(app_, "1.0");
  EXPECT_EQ(failure(kept), "Contents/Resources/etc leads out of the app");
  EXPECT_FALSE(fs::exists(kept_.copy()));
  EXPECT_FALSE(notes_.notes.contains("kept"));

  // The symbolic link goes first, so that the hard link alone is the reason for the next refusal.
  fs::remove(app_ / "Contents/Resources/etc");
  // Both names now share one file, so a write through the outside name would change the bundle
  // without touching its path.
  fs::create_hard_link(app_ / "Contents/Info.plist", dir_ / "elsewhere");
  EXPECT_EQ(failure(kept_.keep(app_, "1.0")), "Contents/Info.plist is linked from somewhere else");
  EXPECT_FALSE(fs::exists(kept_.copy()));
}

TEST_F(KeptCopyTest, ACopyIsPutBackOnlyWhenItIsStillWhatWasKept) {
  // `spoil` damages one thing after 1.0 was kept and 2.0 installed; `failure` is the whole message
  // put_back() must then give.
  struct Case {
    const char* name;
    std::function<void(KeptCopyTest&)> spoil;
    std::string failure;
  };
  const Case cases[] = {
      {"no record", [](KeptCopyTest& t) { t.notes_.notes.erase("kept"); },
       "there's no record of what was kept to go back to"},
      {"damaged record", [](KeptCopyTest& t) { t.notes_.notes["kept"] = "1.0"; },
       "the record of what was kept is damaged"},
      {"kept from elsewhere",
       [](KeptCopyTest& t) { t.edit_record([](KeptRecord& r) { r.path = "/elsewhere/Ferrolune.app"; }); },
       "the copy kept to go back to was kept from somewhere else"},
      {"other version recorded",
       [](KeptCopyTest& t) { t.edit_record([](KeptRecord& r) { r.version = "0.9"; }); },
       "the copy kept to go back to isn't version 1.0"},
      {"a tampered byte",
       [](KeptCopyTest& t) {
         // Opened for both reading and writing, so the file isn't cut short: one byte at offset
         // 100 changes and the size stays the same.
         std::fstream f(t.kept_.copy() / "Contents/Resources/bin/ferrolune",
                        std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(100);
         f.put('\x7f');
       },
       "the copy kept to go back to has changed since it was kept"},
      {"permission bits",
       [](KeptCopyTest& t) {
         // The bytes stay as they were and only the mode changes, so the hash must cover
         // permissions as well as contents.
         fs::permissions(t.kept_.copy() / "Contents/Info.plist", fs::perms::owner_read);
       },
       "the copy kept to go back to has changed since it was kept"},
      {"an unlisted file, hash recorded anew",
       [](KeptCopyTest& t) {
         // The temporary stream closes at the end of this statement, so the file is complete when
         // the next line hashes it. With the new hash recorded, the hash comparison passes and
         // only the signature check can refuse the copy.
         std::ofstream(t.kept_.copy() / "Contents/Resources/extra") << "planted";
         t.edit_record([&](KeptRecord& r) { r.hash = tree_hash(t.kept_.copy()).value(); });
       },
       "the copy kept to go back to isn't signed as Ferrolune"},
      {"a link leaving it",
       [](KeptCopyTest& t) { fs::create_symlink("/bin", t.kept_.copy() / "Contents/bin"); },
       "Contents/bin leads out of the app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // App, kept copy and notes all go, so each case spoils a fresh pair of versions.
    fs::remove_all(dir_.path() / "Applications");
    fs::remove_all(folder_);
    notes_.notes.clear();
    kept_one_installed_two();
    c.spoil(*this);
    EXPECT_EQ(failure(put_back()), c.failure);
    EXPECT_EQ(hash_of(app_), two_) << "the installed app is left as it was";
    EXPECT_FALSE(fs::exists(kept_.going_back()));
    EXPECT_EQ(notes_.settled, 0);
  }
}

TEST_F(KeptCopyTest, ACopySignedByAnotherMakerIsNeverPutBack) {
  bundle::Signer other;
  // Any seed but the test maker's will do: the bundle is properly signed, only by another key.
  other.seed = std::string(64, '5');
  make_app("1.0", other);
  // Keeping doesn't ask who signed the bundle, so this succeeds; the maker is checked when the
  // copy is about to go back.
  ASSERT_TRUE(kept_.keep(app_, "1.0"));
  make_app("2.0");
  EXPECT_EQ(failure(put_back()), "the copy kept to go back to isn't signed as Ferrolune");
}

TEST_F(KeptCopyTest, PutsTheKeptVersionBackWhole) {
  kept_one_installed_two();
  ASSERT_EQ(failure(put_back()), "success");
  EXPECT_EQ(hash_of(app_), one_);
  EXPECT_EQ(plist_version(app_), "1.0");
  // Going back uses up the kept copy, which is why the second call below finds none.
  EXPECT_FALSE(fs::exists(kept_.copy()));
  EXPECT_FALSE(fs::exists(kept_.going_back()));
  EXPECT_EQ(notes_.settled, 1);
  // Nothing is left to go back to a second time.
  EXPECT_EQ(failure(put_back()), "no earlier version was kept");
}

TEST_F(KeptCopyTest, FailuresBeforeTheSwapLeaveTheAppAlone) {
  kept_one_installed_two();
  // 2.0 is what's installed, but the copy is 1.0: the version asked for must match the kept one.
  EXPECT_EQ(failure(kept_.put_back(app_, "2.0", [] { return Result<void>{}; })),
            "the copy kept to go back to isn't version 2.0");
  // The link leads to the very app that was kept, but the record holds the app's own path. Going
  // back through another path is refused, even one that reaches the same bundle.
  const fs::path link = dir_ / "Applications/Link.app";
  fs::create_symlink(app_, link);
  auto via_link = kept_.put_back(link, "1.0", [] { return Result<void>{}; });
  EXPECT_EQ(failure(via_link), "the copy kept to go back to was kept from somewhere else");
  EXPECT_EQ(hash_of(app_), two_);
}

// The trial and the version watcher may go back at the same moment: one
// puts the copy back, the other finds nothing left to put back.
TEST_F(KeptCopyTest, TwoGoingsBackAtOnceDoNotMix) {
  agent_ = "/proc/self/exe";  // a copy that takes a while
  kept_one_installed_two();
  Result<void> first, second;
  // Both threads share kept_ and notes_, and Notes has no locking of its own; the one mutex here
  // is lock_, which kept_ was given.
  std::thread a([&] { first = put_back(); });
  std::thread b([&] { second = put_back(); });
  a.join();
  b.join();
  // Exactly one may succeed: two successes fail this check, and so do two failures.
  EXPECT_NE(first.has_value(), second.has_value()) << failure(first) << " / " << failure(second);
  // Picks the call that failed: `second` if `first` succeeded, else `first`.
  EXPECT_EQ(failure(first ? second : first), "no earlier version was kept");
  EXPECT_EQ(hash_of(app_), one_);
  EXPECT_EQ(notes_.settled, 1);
}

TEST_F(KeptCopyTest, ASettleFailureIsReturnedWithTheAppAlreadyBack) {
  kept_one_installed_two();
  // Settling comes after the exchange, so an error from put_back() doesn't prove that the app is
  // unchanged: here 1.0 is already in place when "no room" comes back.
  auto put = kept_.put_back(app_, "1.0", []() -> Result<void> { return fail("no room"); });
  EXPECT_EQ(failure(put), "no room");
  EXPECT_EQ(hash_of(app_), one_);
}

// Kills a going back in a child process at each file of the copy it puts
// back, right after the exchange, and at random moments: the app's path
// always holds one of the two versions whole, and a going back started
// afterwards finishes the job.
TEST_F(KeptCopyTest, KilledAnywhereWhileGoingBackLeavesOneWholeVersion) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out";
  agent_ = "/proc/self/exe";  // a large program, so the copy takes a while
  struct Stop {
    const char* point;
    int at;  // the point's nth arrival; 0 for a delay alone
    std::chrono::microseconds delay;
  };
  std::vector<Stop> stops;
  // Makes 14 stops in all: files one to five of the copy, the moment after the exchange, and eight
  // random delays.
  for (int n = 1; n <= 5; ++n) stops.push_back({"tree_copy.file", n, {}});
  stops.push_back({"kept_copy.swapped", 1, {}});
  // Seeded anew on each run, so the delays differ from run to run; the trace below prints the
  // delay that failed.
  std::mt19937 random(std::random_device{}());
  for (int i = 0; i < 8; ++i) {
    // From 0 to 59,999 microseconds, so just under 60 ms.
    stops.push_back({"", 0, std::chrono::microseconds(random() % 60000)});
  }
  for (const Stop& stop : stops) {
    SCOPED_TRACE(::testing::Message() << stop.point << " " << stop.at << " " << stop.delay.count());
    fs::remove_all(dir_.path() / "Applications");
    fs::remove_all(folder_);
    notes_.notes.clear();
    kept_one_installed_two();
    testing::CrashChild child([&](int report) {
      SyncPoints points;
      int arrivals = 0;
      if (stop.at > 0) {
        points.on(stop.point, [&] {
          // Earlier arrivals go on with the copy. With `at` 3, the first two files pass and the
          // third reports, then waits to be killed.
          if (++arrivals != stop.at) return;
          testing::send_report(report, 1);
          for (;;) ::pause();
        });
      }
      (void)put_back();
    });
    // The report shows the child has reached its point, so the kill can't come too early. A stop
    // that is a delay alone sends none, so there is nothing to wait for.
    if (stop.at > 0) {
      ASSERT_TRUE(child.report<int>());
    }
    child.kill_after(stop.delay);
    const std::string now = hash_of(app_);
    // Either version will do, as a random kill can land before or after the exchange.
    EXPECT_TRUE(now == one_ || now == two_) << "a mix of versions at the app's path";
    // The child changed only its own memory, so notes_ here still has the record and lock_ is
    // free. This second going back must succeed despite whatever the killed one left on disk.
    if (now == two_) {
      ASSERT_EQ(failure(put_back()), "success");
      EXPECT_EQ(hash_of(app_), one_);
    }
  }
}

}  // namespace
}  // namespace ferrolune::update
