// Recovery: refusals before anything is asked or taken over, the words
// typed at a terminal, and taking a backup over on a second computer.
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
#include "tests/e2e/scripted_agent.h"
#include "tests/e2e/computer.h"
#include "core/repo/repo.h"
#include "core/state/views.h"
#include "core/store/cloud_session.h"
#include "tests/support/account_service.h"
#include "tests/support/s3rver_skip.h"

namespace ferrolune::testing {
namespace {

TEST_F(Computer, RecoverRefusals) {
  const std::string refusal = "Error: " + std::string(main::kAgentHasIt) + "\n";
  {
    ScriptedAgent agent(*user_, "{\"state\":\"idle\"}");
    // Refused before the hand-over is even read.
    auto r = run_with_input(*user_, {"recover", "--machine", "--local", "/x"}, "not json");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refusal);
  }
  struct Case {
    std::vector<std::string> args;
    std::string input, err;
  };
  const Case cases[] = {
      {{"recover", "--machine", "--local", (home() / "b").string()}, "{}", "Error: no words\n"},
      {{"recover", "--machine", "--cloud", "http://127.0.0.1:9"}, "{\"words\":\"a b\"}",
       "Error: sign in first\n"},
      {{"recover", "--machine"}, "{}", "Error: " + std::string(main::kSayWhere) + "\n"},
      // The first key on a computer is the app's to give, not a script's.
      {{"recover", "--machine", "--local", (home() / "b").string()},
       "{\"words\":\"" + keys::Keys::generate().phrase() + "\"}",
       "Error: " + std::string(main::kNotTheApp) + "\n"},
  };
  for (const Case& c : cases) {
    auto r = run_with_input(*user_, c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(key_kept());
}

TEST_F(Computer, RecoverTellsWhichWordIsWrong) {
  auto words = split(keys::Keys::generate().phrase());
  words[4] = "notaword";
  std::string line;
  for (size_t i = 0; i < words.size(); ++i) line += words[i] + (i == 11 ? "\n" : " ");
  // A place that looks like a backup, so that the words are asked for.
  fs::create_directories(home() / "b");
  std::ofstream(home() / "b/config") << "sealed";
  give_home_to(*user_);
  Terminal t(*user_, {"recover", "--local", (home() / "b").string()});
  ASSERT_TRUE(t.wait_for("Enter your 24 words: ")) << t.screen();
  t.type(line + "\n");  // over two lines
  EXPECT_EQ(t.finish(), 1);
  EXPECT_EQ(t.screen().find("notaword"), std::string::npos) << t.screen();  // never shown
  auto expected = keys::Keys::from_phrase(line);
  ASSERT_FALSE(expected);
  EXPECT_NE(t.screen().find("* * * * * * * * * * * * * * * * * * * * * * * *\r\n"),
            std::string::npos)
      << t.screen();
  EXPECT_NE(t.screen().find("Error: " + expected.error().message()), std::string::npos)
      << t.screen();
  EXPECT_FALSE(key_kept());
}

TEST_F(Computer, RecoverRefusesToReplaceAnotherBackupsKey) {
  FakeAccountService service("http://127.0.0.1:9", "bucket");
  service.add_account("me@example.com");
  service.add_device("me@example.com", "Old Mac", std::string(64, 'a'));
  const std::string session = service.sign_in("me@example.com");
  keys::Keys mine = keys::Keys::generate();
  ASSERT_TRUE(keychain::save_master_key(mine.master(), home()));
  give_home_to(*user_);
  const std::string words = keys::Keys::generate().phrase();
  auto r = run_with_input(
      *user_, {"recover", "--machine", "--cloud", service.api()},
      "{\"session\":\"" + session + "\",\"computer\":\"d1\",\"words\":\"" + words + "\"}");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + std::string(main::kOtherBackupsKey) + "\n");
  EXPECT_TRUE(service.requests_to("/v1/devices/inherit").empty());
  EXPECT_EQ(keychain::load_keys(home())->master(), mine.master());
}

TEST_F(Computer, RecoverOnASecondComputerWithTheWords) {
  // The backup lives in a folder both users can reach.
  TempDir shared("fl-shared");
  fs::permissions(shared.path(), fs::perms::all);
  const fs::path folder = shared.path() / "backup";
  auto words = init_local(folder);
  ASSERT_EQ(words.size(), 24u) << last_screen_;
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
  }
  fs::permissions(folder, fs::perms::all, fs::perm_options::add);

  ThrowawayUser second;
  Terminal t(second, {"recover", "--local", folder.string()});
  ASSERT_TRUE(t.wait_for("Enter your 24 words: ")) << t.screen();
  std::string line;
  for (const auto& w : words) line += w + " ";
  t.type(line + "\n");
  ASSERT_TRUE(t.wait_for("Connected. 0 points in time available.\r\n")) << t.screen();
  EXPECT_EQ(t.finish(), 0);
  auto kept = keychain::load_keys(second.home());
  ASSERT_TRUE(kept);
  EXPECT_EQ(split(kept->phrase()), words);
  config::Config s = *config::load_unchecked(second.home(), nullptr);
  EXPECT_TRUE(s.words_confirmed);
  EXPECT_FALSE(s.moving_in);
  EXPECT_EQ(s.sources, std::vector<fs::path>{fs::canonical(second.home())});
  EXPECT_TRUE(fs::exists(second.home() / kState / "settings-chosen"));

  // The same key again on that computer: no gate, the key kept again.
  Terminal again(second, {"recover", "--local", folder.string()});
  ASSERT_TRUE(again.wait_for("Enter your 24 words: ")) << again.screen();
  again.type(line + "\n");
  EXPECT_TRUE(again.wait_for("Connected. 0 points in time available.\r\n")) << again.screen();
  EXPECT_EQ(again.finish(), 0);
}

TEST_F(Computer, RecoverWithTheAccountAsksWhichComputerAndTakesItOverAfterTheWords) {
  SKIP_WITHOUT_S3RVER();
  auto s3 = S3rver::start({"bucket"});
  FakeAccountService service(s3->endpoint(), "bucket");
  service.add_account("me@example.com");
  service.add_device("me@example.com", "Old Mac", std::string(64, 'a'));
  // The backup of the computer taken over, kept with the words typed below.
  keys::Keys keys = keys::Keys::generate();
  auto session = store::cloud::Session::resume(service.api(), service.sign_in("me@example.com"));
  config::Config studio;
  studio.store = config::CloudStore{service.api(), session.add_device("Studio", keys).value()};
  TempDir studio_state("fl-studio");
  {
    auto store = config::open_store(studio);
    ASSERT_TRUE(store) << store.error().full();
    auto made = repo::Repo::init(*store, keys::Keys::from_phrase(keys.phrase()).value(),
                                 studio_state.path() / "state");
    ASSERT_TRUE(made) << made.error().full();
  }

  Terminal t(*user_, {"recover", "--cloud", service.api()});
  sign_in_at(t, "me@example.com");
  ASSERT_TRUE(t.wait_for("  1. Old Mac, 0 KB, last seen ")) << t.screen();
  ASSERT_TRUE(t.wait_for("  2. Studio, 0 KB, last seen ")) << t.screen();
  ASSERT_TRUE(t.wait_for("Which computer? ")) << t.screen();
  t.type("+2  \n");
  ASSERT_TRUE(t.wait_for("Enter your 24 words: ")) << t.screen();
  // Nothing is taken over before the words make a key.
  EXPECT_TRUE(service.requests_to("/v1/devices/inherit").empty());
  t.type(keys.phrase() + "\n");
  EXPECT_TRUE(t.wait_for("Connected. 0 points in time available.\r\n")) << t.screen();
  EXPECT_EQ(t.finish(), 0) << t.screen();
  auto inherit = service.requests_to("/v1/devices/inherit");
  ASSERT_EQ(inherit.size(), 1u) << t.screen();
  EXPECT_NE(inherit[0].body.find("\"d2\""), std::string::npos);
  // The move finished: the service heard, and the settings no longer wait.
  EXPECT_FALSE(service.moving("d2"));
  config::Config s = settings();
  EXPECT_FALSE(s.moving_in);
  const auto* cloud = std::get_if<config::CloudStore>(&s.store);
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->api, service.api());
  EXPECT_TRUE(key_kept());
}

TEST_F(Computer, TheChooserRefusesWhatIsNotOnTheList) {
  FakeAccountService service("http://127.0.0.1:9", "bucket");
  service.add_account("me@example.com");
  service.add_device("me@example.com", "Old Mac", std::string(64, 'a'));
  service.add_device("me@example.com", "Studio", std::string(64, 'b'));
  for (const std::string answer : {"3", "-1"}) {
    Terminal t(*user_, {"recover", "--cloud", service.api()});
      sign_in_at(t, "me@example.com");
    ASSERT_TRUE(t.wait_for("Which computer? ")) << t.screen();
    t.type(answer + "\n");
    EXPECT_EQ(t.finish(), 1);
    EXPECT_NE(t.screen().find(answer == "3" ? "Error: that's not on the list"
                                            : "Error: enter a number"),
              std::string::npos)
        << t.screen();
  }
  EXPECT_TRUE(service.requests_to("/v1/devices/inherit").empty());
}

}  // namespace
}  // namespace ferrolune::testing
