// A second account on the same computer recovers the first one's backup:
// slips in naming the backup are caught before the words are typed, and once
// recovered, restore and ls work from the computer recovered from without
// `--at`, backing up the folders it backed up. Backing up into it as a
// computer of its own, its snapshots are named as that computer's; what the
// first saves after the recovery is the first's, even at the same paths.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <regex>

#include "core/repo/lease.h"
#include "core/repo/repo.h"
#include "core/state/guard.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "core/state/views.h"
#include "tests/e2e/computer.h"
#include "tests/support/files.h"
#include "tests/support/private_mount.h"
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
  std::string connected(const ThrowawayUser& user,
                        const std::string& points = "1 point in time") const {
    return "Connected. " + points + " available.\r\nIt protects:\r\n  " + docs().string() +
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
    return runs(*user_, args);
  }
  static std::pair<int, std::string> runs(const ThrowawayUser& user,
                                          const std::vector<std::string>& args) {
    Terminal t(user, args);
    const int status = t.finish();
    return {status, t.screen()};
  }
  // Changes `user`'s settings as the app does: the file and the accepted
  // settings alike.
  static void choose(const ThrowawayUser& user, const std::function<void(config::Config&)>& change) {
    config::Config s = *config::load_unchecked(user.home(), nullptr);
    change(s);
    ASSERT_TRUE(config::save(s, user.home()));
    ASSERT_TRUE(config::save_chosen(s, *keychain::load_keys(user.home()), user.home()));
    give_home_to(user);
  }
  // The first account writes `text` into its letter and backs it up.
  void first_saves(const std::string& text) {
    std::ofstream(docs() / "letter.txt") << text;
    ASSERT_EQ(::chown((docs() / "letter.txt").c_str(), user_->uid(), user_->gid()), 0);
    auto [status, screen] = first_runs({"backup-now"});
    ASSERT_EQ(status, 0) << screen;
    open_to_everyone(backup());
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
  choose(laptop2, [&](config::Config& s) {
    s.host = "laptop2";
    s.sources = {work};
  });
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

// The first account (desk) and a second that joins with `recover` (laptop)
// back up the same path, as two computers of one person do: laptop sees a
// folder of its own there, in a mount namespace of its own. What desk saved
// before laptop joined is laptop's past; what desk saves afterwards is
// desk's. Laptop's versions of the letter are its own, its search says desk
// wasn't looked through, a restore from desk's snapshot says whose it is,
// and uninstalling either says the other still opens the backup.
TEST_F(SecondAccount, WhatTheComputerJoinedFromSavesLaterIsThatComputers) {
  choose(*user_, [](config::Config& s) { s.host = "desk"; });
  first_saves("desk, before");  // snapshot 2

  ThrowawayUser laptop;
  const fs::path own_docs = laptop.home() / "Documents";
  fs::create_directories(own_docs);
  std::ofstream(own_docs / "letter.txt") << "the laptop's own letter";
  give_home_to(laptop);
  std::optional<int> mounts = mounts_showing(own_docs, docs());
  if (!mounts) GTEST_SKIP() << "this machine won't let the test mount";
  laptop.keep_mounts(*mounts);
  ASSERT_EQ(recover_with(laptop, typed_words()), connected(laptop, "2 points in time"));
  // The take-over counts desk's snapshots up to the second it was made in;
  // desk's next is saved in a later one.
  const std::time_t joined = std::time(nullptr);
  while (std::time(nullptr) <= joined) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  first_saves("desk, after");  // snapshot 3
  choose(laptop, [](config::Config& s) { s.host = "laptop"; });
  auto [status, screen] = runs(laptop, {"backup-now"});  // snapshot 4
  ASSERT_EQ(status, 0) << screen;
  open_to_everyone(backup());
  first_saves("desk, later");  // snapshot 5

  const std::string letter = (docs() / "letter.txt").string();
  {
    SCOPED_TRACE("versions");
    std::tie(status, screen) = runs(laptop, {"versions", letter});
    EXPECT_EQ(status, 0) << screen;
    static const std::regex version(R"((?:^|\n) *(\d+)  first saved ([^\r]*)\r)");
    std::vector<std::string> seqs;
    std::string newest;
    for (std::sregex_iterator it(screen.begin(), screen.end(), version), end; it != end; ++it) {
      seqs.push_back((*it)[1]);
      const std::string line = (*it)[2];
      newest = line.substr(line.rfind("  ") + 2);  // what the line says of the version
    }
    EXPECT_EQ(seqs, (std::vector<std::string>{"1", "2", "4"})) << screen;
    EXPECT_EQ(newest, "this is the current version") << screen;
  }
  const std::string desk_too =
      "desk also backs up here, and that wasn't looked through. `ferrolune search <name> --at 5` "
      "looks through its newest.\r\n";
  {
    SCOPED_TRACE("search");
    std::tie(status, screen) = runs(laptop, {"search", "letter"});
    EXPECT_EQ(status, 0) << screen;
    // Laptop's letter, where it is now, and the computer it didn't look through.
    const size_t end = screen.find("\r\n");
    ASSERT_NE(end, std::string::npos) << screen;
    EXPECT_TRUE(screen.substr(0, end).ends_with("  " + letter)) << screen;
    EXPECT_EQ(screen.substr(end + 2), desk_too);
  }
  {
    SCOPED_TRACE("snapshots");
    std::tie(status, screen) = runs(laptop, {"snapshots"});
    EXPECT_EQ(status, 0) << screen;
    const std::regex listed(R"(     5  [^\r]*  from desk\r\n)"
                            R"(     4  [^\r]*  1 file\r\n)"
                            R"(     3  [^\r]*  from desk\r\n)"
                            R"(     2  [^\r]*  from desk\r\n)"
                            R"(     1  [^\r]*  1 file\r\n)");
    EXPECT_TRUE(std::regex_match(summary_of(screen), listed)) << screen;
  }
  {
    SCOPED_TRACE("restore");
    const fs::path out = laptop.home() / "from-desk";
    std::tie(status, screen) = runs(laptop, {"restore", letter, "--to", out.string(), "--at", "5"});
    EXPECT_EQ(status, 0) << screen;
    EXPECT_EQ(summary_of(screen), "This is desk's, from its snapshot 5.\r\nRestored 1 file, 0 KB.\r\n");
    auto back = find_below(out, "letter.txt");
    ASSERT_TRUE(back) << screen;
    EXPECT_EQ(read(*back), "desk, later");
  }
  // Each says the other still opens the backup when its own key is gone.
  struct Uninstalling {
    const ThrowawayUser& user;
    std::string other;
  };
  for (const Uninstalling& u : {Uninstalling{laptop, "desk"}, Uninstalling{*user_, "laptop"}}) {
    SCOPED_TRACE("uninstall, leaving " + u.other);
    Terminal t(u.user, {"uninstall"});
    ASSERT_TRUE(t.wait_for("Type uninstall to go ahead: ")) << t.screen();
    t.type("no\n");
    EXPECT_EQ(t.finish(), 1);
    EXPECT_NE(t.screen().find("  Once the key is gone from this computer, your 24 words are the "
                              "only way for it to read this backup again. " +
                              u.other +
                              " has also backed up here. While Ferrolune is still set up "
                              "there, it keeps its own copy of the key and can read the "
                              "backup.\r\n"),
              std::string::npos)
        << t.screen();
  }
}

// A computer that joins while another computer tidies the backup finds it
// busy: its agent's status says that it tries again by itself, not that the
// person should.
TEST_F(SecondAccount, AComputerThatFindsTheBackupBusySaysItTriesAgain) {
  ThrowawayUser laptop;
  give_home_to(laptop);
  ASSERT_EQ(recover_with(laptop, typed_words()), connected(laptop));
  // A third computer prunes: its lease is in storage while laptop starts.
  TempDir third("fl-third");
  auto store = config::open_store(settings());
  ASSERT_TRUE(store) << store.error().full();
  auto pruner = repo::Repo::open(*store, *keychain::load_keys(home()), third.path() / "state");
  ASSERT_TRUE(pruner) << pruner.error().full();
  auto lease = lease::Lease::take(**pruner, lease::Work::Prune);
  ASSERT_TRUE(lease) << lease.error().full();
  open_to_everyone(backup());

  Terminal agent(laptop, {"daemon"});
  std::string said;
  for (int i = 0; i < 1800 && said.empty(); ++i) {
    auto status = ask_agent_of(laptop, {{"cmd", "status"}}, std::chrono::milliseconds(2000));
    if (status && !starting(*status) && status->value("last_error", json::Value()).is_string()) {
      said = status->value("last_error", "");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_EQ(said,
            "Ferrolune is busy with this backup, here or on another computer that backs up to it, "
            "so nothing is being saved. Ferrolune tries again by itself.");
  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.finish(), 143);
}

}  // namespace
}  // namespace ferrolune::testing
