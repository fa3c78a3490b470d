// A second account on the same computer recovers the first one's backup:
// slips in naming the backup are caught before the words are typed, and once
// recovered, restore and ls work from the computer recovered from without
// `--at`, backing up the folders it backed up. Backing up into it as a
// computer of its own, its snapshots are named as that computer's.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "core/state/guard.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "tests/e2e/computer.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::testing {
namespace {

class SecondAccount : public Computer {
 protected:
  // The first account backs up one shared folder into a shared backup
  // folder, once; both are opened to every user afterwards.
  void SetUp() override {
    Computer::SetUp();
    if (IsSkipped()) return;
    shared_.emplace("fl-shared");
    fs::permissions(shared_->path(), fs::perms::all);
    words_ = init_local(backup());
    ASSERT_EQ(words_.size(), 24u) << last_screen_;
    fs::create_directories(docs());
    std::ofstream(docs() / "letter.txt") << "dear second account";
    config::Config s = settings();
    s.sources = {docs()};
    // Chosen as the app chooses: the file and the accepted settings alike.
    ASSERT_TRUE(config::save(s, home()));
    ASSERT_TRUE(config::save_chosen(s, *keychain::load_keys(home()), home()));
    for (const fs::path& p : {docs(), docs() / "letter.txt"}) {
      ASSERT_EQ(::chown(p.c_str(), user_->uid(), user_->gid()), 0);
    }
    give_home_to(*user_);
    Terminal t(*user_, {"backup-now"});
    ASSERT_EQ(t.finish(), 0) << t.screen();
    for (const fs::path& top : {backup(), docs()}) open_to_everyone(top);
  }
  static void open_to_everyone(const fs::path& top) {
    fs::permissions(top, fs::perms::all, fs::perm_options::add);
    for (auto& e : fs::recursive_directory_iterator(top)) {
      fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
    }
  }
  fs::path backup() const { return shared_->path() / "backup"; }
  fs::path docs() const { return shared_->path() / "Documents"; }
  static bool lock_left(const ThrowawayUser& u) { return fs::exists(u.home() / kState / "repo.lock"); }
  // `recover` of the shared backup as `user`, typing `words`: what the
  // screen shows after the question.
  std::string recover_with(const ThrowawayUser& user, const std::string& words) const {
    Terminal t(user, {"recover", "--local", backup().string()});
    if (!t.wait_for("Enter your 24 words: ")) {
      t.finish();
      return "not asked: " + t.screen();
    }
    t.type(words + "\n");
    t.finish();
    const std::string stars = "* * * * * * * * * * * * * * * * * * * * * * * *\r\n";
    const size_t after = t.screen().find(stars);
    return after == std::string::npos ? t.screen() : t.screen().substr(after + stars.size());
  }
  // What a recovery of the one snapshot there says where no systemd user
  // manager answers, whether or not the agent's unit is installed.
  std::string connected(const ThrowawayUser& user) const {
    return "Connected. 1 point in time available.\r\nIt protects:\r\n  " + docs().string() +
           "\r\nTo change that, edit `sources` in " +
           (user.home() / kState / "config.json").string() +
           ": a folder added there is taken in with nothing to accept, and one taken out "
           "waits for `ferrolune settings accept`.\r\nBackups start once the background agent "
           "runs: start it with `ferrolune daemon`, which runs until Ctrl-C.\r\n";
  }

  std::string typed_words() const {
    std::string line;
    for (const auto& w : words_) line += w + " ";
    return line;
  }
  // What `args` shows the first account at a terminal, and its status.
  std::pair<int, std::string> first_runs(const std::vector<std::string>& args) {
    Terminal t(*user_, args);
    const int status = t.finish();
    return {status, t.screen()};
  }

  std::optional<TempDir> shared_;
  std::vector<std::string> words_;
};

TEST_F(SecondAccount, RecoversThenRestoresWithoutAt) {
  ThrowawayUser second;
  const std::string line = typed_words();

  // A place named by a slip is found out before the words are asked for.
  fs::create_directories(shared_->path() / "empty");
  struct Slip {
    fs::path place;
    std::string error;
  };
  const Slip slips[] = {
      {shared_->path() / "nowhere", "Error: there's no folder at " +
                                        (shared_->path() / "nowhere").string() +
                                        ". Name the folder that holds the backup"},
      {shared_->path() / "empty", "Error: there's no backup in " +
                                      (shared_->path() / "empty").string() +
                                      ". Name the place that `ferrolune init` was given"},
  };
  for (const Slip& slip : slips) {
    Terminal t(second, {"recover", "--local", slip.place.string()});
    const bool asked = t.wait_for("Enter your 24 words: ");
    if (asked) t.type("\n");
    EXPECT_FALSE(asked) << t.screen();
    EXPECT_EQ(t.finish(), 1);
    EXPECT_NE(t.screen().find(slip.error), std::string::npos) << t.screen();
  }
  // Another backup's words fail to open this one, are said to be, and
  // leave no lock behind.
  EXPECT_EQ(recover_with(second, keys::Keys::generate().phrase()),
            "Error: those 24 words are another backup's, so they don't open this one. Type the "
            "words written down when this backup was set up\r\n");
  EXPECT_FALSE(lock_left(second));

  // It says what it protects, the first account's folder here, and how the
  // agent that backs it up is started: by hand, since no user manager
  // answers to start the unit that scripts/install put in place.
  const fs::path units = second.home() / ".config/systemd/user";
  fs::create_directories(units);
  std::ofstream(units / "com.ferrolune.agent.service") << "[Service]\n";
  give_home_to(second);
  EXPECT_EQ(recover_with(second, line), connected(second));
  // The folders the first account backed up, not the second one's home, and
  // no more: a disk of this computer's own mounted beside the home folder
  // would otherwise be taken too, which nothing said.
  config::Config s = *config::load_unchecked(second.home(), nullptr);
  EXPECT_EQ(s.sources, std::vector<fs::path>{docs()});
  EXPECT_TRUE(s.only_sources);

  const fs::path out = second.home() / "restored";
  Terminal restore(second, {"restore", (docs() / "letter.txt").string(), "--to", out.string()});
  EXPECT_EQ(restore.finish(), 0) << restore.screen();
  auto restored = find_below(out, "letter.txt");
  ASSERT_TRUE(restored) << restore.screen();
  std::ifstream in(*restored);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "dear second account");

  Terminal ls(second, {"ls", docs().string()});
  EXPECT_EQ(ls.finish(), 0) << ls.screen();
  EXPECT_NE(ls.screen().find("letter.txt"), std::string::npos) << ls.screen();
  EXPECT_EQ(ls.screen().find("also backs up here"), std::string::npos) << ls.screen();
}

// Another computer backs up into the same backup (here a second account
// that calls itself laptop2, with its own folder): the first account's
// `snapshots` names that computer on each of its snapshots, though no
// number collides, so its few files don't read as this computer's backup
// shrunk; `ls` of the folder only laptop2 saved says which snapshot has it.
// The same with the first account's agent running.
TEST_F(SecondAccount, AnotherComputersSnapshotsAreNamedAsItsOwn) {
  ThrowawayUser laptop2;
  give_home_to(laptop2);
  ASSERT_EQ(recover_with(laptop2, typed_words()), connected(laptop2));
  const fs::path work = laptop2.home() / "Work";
  fs::create_directories(work);
  std::ofstream(work / "plan.txt") << "the plan";
  std::ofstream(work / "notes.txt") << "notes";
  config::Config s = *config::load_unchecked(laptop2.home(), nullptr);
  s.host = "laptop2";
  s.sources = {work};
  ASSERT_TRUE(config::save(s, laptop2.home()));
  ASSERT_TRUE(config::save_chosen(s, *keychain::load_keys(laptop2.home()), laptop2.home()));
  give_home_to(laptop2);
  Terminal pass(laptop2, {"backup-now"});
  ASSERT_EQ(pass.finish(), 0) << pass.screen();
  open_to_everyone(backup());

  const std::regex listed(R"((     3  [^\r]*  1 file\r\n)?)"
                          R"(     2  [^\r]*  2 files  from laptop2\r\n)"
                          R"(     1  [^\r]*  1 file\r\n)");
  const std::string only_there =
      "Error: this computer hasn't saved that folder. laptop2's snapshot 2 has it, and `--at 2` "
      "lists it\r\n";
  auto look = [&] {
    auto [status, screen] = first_runs({"snapshots"});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::regex_match(summary_of(screen), listed)) << screen;
    std::tie(status, screen) = first_runs({"ls", work.string()});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(screen, only_there);
    // Where it points, the folder is.
    std::tie(status, screen) = first_runs({"ls", work.string(), "--at", "2"});
    EXPECT_EQ(status, 0) << screen;
    EXPECT_NE(screen.find("plan.txt"), std::string::npos) << screen;
  };
  {
    SCOPED_TRACE("without the agent");
    look();
  }
  upkeep_just_done();
  give_home_to(*user_);
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(agent_answers());
  {
    SCOPED_TRACE("with the agent");
    look();
  }
  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.finish(), 143);
}

// Taken off this computer and recovered again, the first account's backups
// are this computer's own: a restore names no other computer, before the
// next backup or after it.
TEST_F(SecondAccount, RecoveredOnTheSameComputerItKnowsItself) {
  Terminal uninstall(*user_, {"uninstall"});
  ASSERT_TRUE(uninstall.wait_for("Type uninstall to go ahead: ")) << uninstall.screen();
  uninstall.type("uninstall\n");
  ASSERT_EQ(uninstall.finish(), 0) << uninstall.screen();
  EXPECT_EQ(recover_with(*user_, typed_words()), connected(*user_));

  const fs::path out = home() / "restored";
  Terminal restore(*user_, {"restore", (docs() / "letter.txt").string(), "--to", out.string()});
  EXPECT_EQ(restore.finish(), 0) << restore.screen();
  EXPECT_EQ(summary_of(restore.screen()), "Restored 1 file, 0 KB.\r\n");
  auto restored = find_below(out, "letter.txt");
  ASSERT_TRUE(restored) << restore.screen();
  EXPECT_EQ(read(*restored), "dear second account");

  // Backed up again, its snapshots from before are still this computer's,
  // from an earlier set-up of it.
  Terminal backup(*user_, {"backup-now"});
  ASSERT_EQ(backup.finish(), 0) << backup.screen();
  auto [status, listed] = first_runs({"snapshots"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listed.find(" from "), std::string::npos) << listed;
  Terminal again(*user_, {"restore", (docs() / "letter.txt").string(), "--to",
                          (home() / "again").string()});
  EXPECT_EQ(again.finish(), 0) << again.screen();
  EXPECT_EQ(summary_of(again.screen()),
            "This is what this computer has saved under its current set-up. The last that an "
            "earlier set-up of this computer saved is snapshot 1, and `--at 1` restores that.\r\n"
            "Restored 1 file, 0 KB.\r\n");
}

}  // namespace
}  // namespace ferrolune::testing
