// Set-up as a person and as the app would run it, each computer a throwaway
// user: the words and the quiz at a terminal, the files a set-up leaves,
// every refusal with nothing created, and the three places a backup can live.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "cli/console/gate.h"
#include "cli/commands/place.h"
#include "cli/commands/recover.h"
#include "cli/commands/init.h"
#include "tests/e2e/computer.h"
#include "tests/e2e/signed_app.h"
#include "tests/support/account_service.h"
#include "tests/support/s3rver_skip.h"

namespace ferrolune::testing {
namespace {

// Runs `init` with a local folder, an S3 store and the account service as the place for the
// backup, then checks the screen, the exit status and what stayed in the user's home. The
// interactive tests go through Terminal and either pass the quiz or leave with Ctrl-C once it is
// reached, while the app's test goes through SignedApp::run. Settings and keys are read back from
// where they were saved, so the checks don't rest on printed text alone. Files the test process
// makes are handed over with give_home_to before the command runs as that user.
TEST_F(Computer, InitAtATerminalShowsTheWordsAndLeavesTheSetUp) {
  const fs::path folder = home() / "Backups/ferrolune";  // made with its parents
  auto words = init_local(folder);
  ASSERT_EQ(words.size(), 24u) << last_screen_;
  // The match stops after the number 1, because the words can't be known ahead. Line ends are \r\n
  // here and in the other screen checks, as a terminal shows them.
  EXPECT_NE(last_screen_.find("Your backup is encrypted with a key that only you have.\r\n\r\n"
                              "Write these 24 words down and keep them somewhere safe:\r\n\r\n   1 "),
            std::string::npos)
      << last_screen_;
  EXPECT_NE(last_screen_.find("\r\n\r\nIf you lose these words and this computer, your backup is "
                              "gone.\r\nWe don't have a copy, and we can't reset them.\r\n\r\n"
                              "Now type back three of them"),
            std::string::npos);
  // The kept key is the one the words make.
  auto kept = keychain::load_keys(home());
  ASSERT_TRUE(kept);
  // Both sides are ordered lists, so the right words shown in the wrong order would fail too.
  EXPECT_EQ(split(kept->phrase()), words);
  EXPECT_TRUE(fs::exists(folder / "config"));
  for (const char* note : {"config.json", "settings-chosen", "paused-by-others"}) {
    EXPECT_TRUE(fs::exists(state() / note)) << note;
  }
  EXPECT_FALSE(fs::exists(state() / "words-pending"));  // the quiz confirmed them
  config::Config s = settings();
  // The whole store value is compared, so the kind of store, the folder and the flag must all
  // match.
  EXPECT_EQ(s.store, (config::StoreConfig{config::LocalStore{folder, false}}));
  // The home is resolved before comparing, because the saved path has its symbolic links followed.
  // Here only_sources stays false; InitSourcesAreCanonical shows it true once --source is given.
  EXPECT_EQ(s.sources, std::vector<fs::path>{fs::canonical(home())});
  EXPECT_FALSE(s.only_sources);
  EXPECT_TRUE(s.auto_throttle);
  EXPECT_TRUE(s.words_confirmed);
  EXPECT_FALSE(s.moving_in);
  EXPECT_FALSE(s.host.empty());

  // A second set-up on this computer is refused before anything happens.
  Terminal again(*user_, {"init", "--local", (home() / "other").string()});
  EXPECT_EQ(again.finish(), 1);
  // The full screen is compared, so a word list or a question printed before the refusal would
  // fail this.
  EXPECT_EQ(again.screen(), "Error: this computer is set up already, and backs up to the folder " +
                                folder.string() + ". To set up somewhere else, run `ferrolune "
                                "uninstall` first, which leaves that backup where it is, then "
                                "`ferrolune init` again\r\n");
  EXPECT_FALSE(fs::exists(home() / "other"));
}

TEST_F(Computer, InitRefusesAndCreatesNothing) {
  const fs::path inside = state() / "backup";
  const fs::path busy = home() / "Documents";
  fs::create_directories(busy);
  std::ofstream(busy / "letter.txt") << "dear";
  // The test process made Documents and the letter. Unless the user owns them, a permission
  // failure could take the place of the refusal being tested.
  give_home_to(*user_);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The first folder doesn't exist, so its path alone has to cause the refusal. The second exists
  // and holds one file. The third case names no place at all.
  const Case cases[] = {
      {{"init", "--local", inside.string()},
       inside.string() + " is inside Ferrolune's own folder, and uninstalling Ferrolune would "
                         "delete it. Choose a folder somewhere else"},
      {{"init", "--local", busy.string()},
       busy.string() + " already has files in it, and everything in a backup's folder stays out "
                       "of the backup. Choose an empty folder, or a new one inside this"},
      {{"init"}, std::string(main::kSayWhere)},
  };
  for (const Case& c : cases) {
    Terminal t(*user_, c.args);
    EXPECT_EQ(t.finish(), 1);
    EXPECT_EQ(t.screen(), "Error: " + c.error + "\r\n");
  }
  // Checked once after the loop, so something left behind by any of the cases fails here.
  EXPECT_FALSE(fs::exists(state() / "config.json"));
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(home() / "x"));
  EXPECT_FALSE(key_kept());
}

TEST_F(Computer, AFolderWithOnlySystemFilesOrABackupAlready) {
  const fs::path finder = home() / "finder";
  fs::create_directories(finder);
  // Finder writes .DS_Store by itself into folders it shows, so a folder holding just that must
  // still count as empty. Reaching the quiz proves that it does.
  std::ofstream(finder / ".DS_Store") << "x";
  give_home_to(*user_);
  Terminal t(*user_, {"init", "--local", finder.string()});
  ASSERT_QUIZ_REACHED(t);
  // \x03 is the byte Ctrl-C sends. The check below shows that the backup already exists by the
  // time of the quiz, and the second half of this test depends on it being there.
  t.type("\x03");  // a person who leaves during the quiz
  t.finish();
  EXPECT_TRUE(fs::exists(finder / "config"));
  // The same folder on a fresh computer: not refused for its files, but
  // by the creation, since a backup is there.
  ThrowawayUser other;
  // The second user owns neither folder, so the home is opened for passing through and the
  // backup's folder for reading and writing.
  fs::permissions(home(), fs::perms(0755));
  fs::permissions(finder, fs::perms::all, fs::perm_options::add);
  Terminal again(other, {"init", "--local", finder.string()});
  EXPECT_EQ(again.finish(), 1);
  EXPECT_EQ(again.screen().find("already has files"), std::string::npos) << again.screen();
  // The failed creation must not leave a key behind for the second user.
  EXPECT_FALSE(*keychain::has_key(other.home()));
}

TEST_F(Computer, InitSourcesAreCanonical) {
  fs::create_directories(home() / "Projects/app");
  fs::create_directories(home() / "Music");
  // With this link, `p/app` must be saved as Projects/app. The argument is relative as well, so
  // the expected result needs the command to run with the home as its working directory.
  fs::create_directory_symlink(home() / "Projects", home() / "p");
  give_home_to(*user_);
  Terminal t(*user_, {"init", "--local", (home() / "b").string(), "--source", "p/app", "--source",
                      (home() / "Music").string()});
  ASSERT_QUIZ_REACHED(t);
  t.type("\x03");
  t.finish();
  // The quiz was left unfinished, yet the settings can be read, so they are written before it
  // ends.
  config::Config s = settings();
  EXPECT_EQ(s.sources, (std::vector<fs::path>{home() / "Projects/app", home() / "Music"}));
  EXPECT_TRUE(s.only_sources);
}

TEST_F(Computer, InitForTheAppPrintsOnlyThePhrase) {
  SignedApp app(*user_);
  auto through_app = [&](std::vector<std::string> args, const std::string& input) {
    return app.run(std::move(args), input);
  };
  // The app signs in to the account itself and hands the session over.
  auto unsigned_in = through_app({"init", "--machine", "--cloud", "http://127.0.0.1:9"}, "{}");
  // The input carries no session and the test starts no service at that address. Getting this
  // message instead of a connection error shows that the missing session is noticed first.
  EXPECT_EQ(unsigned_in.err, "Error: sign in first\n");
  EXPECT_FALSE(key_kept());

  auto r = through_app({"init", "--machine", "--local", (home() / "b").string()}, "");
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  // regex_match has to cover the whole output, so anything printed besides the one JSON object and
  // its newline fails.
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex("\\{\"phrase\":\"([a-z ]+)\"\\}\n"))) << r.out;
  auto kept = keychain::load_keys(home());
  ASSERT_TRUE(kept);
  EXPECT_EQ(m[1].str(), kept->phrase());
  // The app's run has no quiz, so the words stay unconfirmed: the note remains and the setting is
  // false, the opposite of the first test.
  EXPECT_TRUE(fs::exists(state() / "words-pending"));
  EXPECT_FALSE(settings().words_confirmed);
  // The app's own sign-in isn't at a terminal: without the app, refused.
  auto script = run_with_input(*user_, {"init", "--machine", "--local", "/tmp/x"}, "");
  EXPECT_EQ(script.err, "Error: " + std::string(main::kNotTheApp) + "\n");
}

TEST_F(Computer, InitInAnS3Bucket) {
  SKIP_WITHOUT_S3RVER();
  auto s3 = S3rver::start({"backups"});
  const fs::path file = home() / "s3.json";
  // Only `hot` is given, which is why the saved store must have no `cold` part at the end.
  std::ofstream(file) << "{\"hot\":{\"endpoint\":\"" << s3->endpoint()
                      << "\",\"region\":\"us-east-1\",\"bucket\":\"backups\",\"access_key\":\"S3RVER\","
                         "\"secret_key\":\"S3RVER\"}}";
  give_home_to(*user_);
  Terminal t(*user_, {"init", "--s3-config", file.string()});
  ASSERT_QUIZ_REACHED(t);
  pass_quiz(t, shown_words(t.screen()));
  EXPECT_EQ(t.finish(), 0) << t.screen();
  config::Config s = settings();
  const auto* store = std::get_if<config::S3Store>(&s.store);
  // Stops the test if another kind of store was saved, since the lines below use the pointer.
  ASSERT_TRUE(store);
  EXPECT_EQ(store->hot.bucket, "backups");
  EXPECT_FALSE(store->cold);
}

TEST_F(Computer, InitWithTheAccountAddsThisComputer) {
  SKIP_WITHOUT_S3RVER();
  auto s3 = S3rver::start({"bucket"});
  FakeAccountService service(s3->endpoint(), "bucket");
  service.add_account("me@example.com");
  Terminal t(*user_, {"init", "--cloud", service.api()});
  sign_in_at(t, "me@example.com");
  ASSERT_QUIZ_REACHED(t);
  // Counted while the quiz is still waiting, so the computer is added to the account before the
  // words are confirmed, and just once.
  EXPECT_EQ(service.requests_to("/v1/devices").size(), 1u);  // this computer, added
  pass_quiz(t, shown_words(t.screen()));
  EXPECT_EQ(t.finish(), 0) << t.screen();
  config::Config s = settings();
  const auto* cloud = std::get_if<config::CloudStore>(&s.store);
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->api, service.api());
  // The service chooses the token, so the test checks that one was saved and not its value.
  EXPECT_FALSE(cloud->device_token.empty());
}

}  // namespace
}  // namespace ferrolune::testing
