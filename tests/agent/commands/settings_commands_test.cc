// The settings commands through the agent's real socket. Each change is
// one row of a table run on one agent in order: what config.json holds
// after it, that settings-chosen holds the same, that the change was
// announced and answered with the status; each refusal with its own text,
// before the settings are read (config.json is unreadable for those rows).
// Then the lists waiting for the person's OK, accepting and restoring
// settings changed outside the app, a change that can't be saved (nothing
// changes, in the file or in the agent), changes from many connections at
// once (none lost), changes while a front end in another process edits
// config.json (none lost, the file never torn), and the next pass following
// the change.
#include "agent/commands/settings_commands.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/shared/accept.h"
#include "agent/shared/agent_notes.h"
#include "agent/shared/lookups.h"
#include "core/state/path_compare.h"
#include "tests/agent/commands/socket_agent.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;
using Texts = std::vector<std::string>;

class SettingsCommands : public testing::SocketAgent {
 protected:
  // The request with `cmd` and `path`.
  static json::Value with_path(const char* cmd, const std::string& path) {
    return json::Value{{"cmd", cmd}, {"path", path}};
  }
  static json::Value with_reason(const char* cmd, json::Value reason) {
    return json::Value{{"cmd", cmd}, {"reason", std::move(reason)}};
  }
};

TEST_F(SettingsCommands, EachChangeIsSavedAcceptedAndAnnounced) {
  const std::string a = (home / "a").string();
  const std::string b = (home / "b").string();
  struct Case {
    json::Value request;
    std::string error;  // empty: the change goes through
    Paths included, excluded;
    Texts rules_off;
  };
  const Case cases[] = {
      {with_path("exclude_add", a), "", {}, {a}, {}},
      // Spelt with a slash at the end, the excluded folder moves and keeps
      // the spelling of the request.
      {with_path("include_add", a + "/"), "", {a + "/"}, {}, {}},
      {with_path("exclude_add", b), "", {a + "/"}, {b}, {}},
      {with_path("exclude_add", a + "//"), "", {}, {b, a + "//"}, {}},
      {with_path("include_remove", b + "/"), "", {}, {a + "//"}, {}},
      {with_path("include_add", b), "", {b}, {a + "//"}, {}},
      {with_path("exclude_remove", a), "", {b}, {}, {}},
      {with_reason("rule_off", "build output"), "", {b}, {}, {"build output"}},
      {with_reason("rule_off", "dependencies"), "", {b}, {}, {"build output", "dependencies"}},
      // Twice: once, last.
      {with_reason("rule_off", "build output"), "", {b}, {}, {"dependencies", "build output"}},
      {with_reason("rule_on", "dependencies"), "", {b}, {}, {"build output"}},
      // A rule that is no rule still goes in; the loader tells about it.
      {with_reason("rule_on", "no such rule"), "", {b}, {}, {"build output"}},
      {{{"cmd", "settings_restore"}}, "", {b}, {}, {"build output"}},
      // Refusals, before the settings are read.
      {{{"cmd", "include_add"}}, "which folder?", {}, {}, {}},
      {{{"cmd", "exclude_add"}, {"path", nullptr}}, "which folder?", {}, {}, {}},
      {{{"cmd", "include_remove"}}, "which folder?", {}, {}, {}},
      {{{"cmd", "exclude_remove"}}, "which folder?", {}, {}, {}},
      {{{"cmd", "rule_off"}}, "which rule?", {}, {}, {}},
      {with_reason("rule_off", 5), "which rule?", {}, {}, {}},
      {with_reason("rule_on", nullptr), "which rule?", {}, {}, {}},
      {with_reason("rule_off", "system log"), "this rule protects your backup, so it stays on",
       {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    if (!c.error.empty()) {
      const std::string kept = file_text(config_file());
      write_text(config_file(), "not settings");
      EXPECT_EQ(ask(c.request), (json::Value{{"error", c.error}}));
      EXPECT_EQ(file_text(config_file()), "not settings");
      write_text(config_file(), kept);
      continue;
    }
    const size_t before = posts();
    json::Value reply = ask(c.request);
    EXPECT_EQ(error_of(reply), "");
    EXPECT_EQ(reply.value("state", ""), "idle") << reply;
    config::Config now = on_disk();
    EXPECT_EQ(now.included, c.included);
    EXPECT_EQ(now.excluded, c.excluded);
    EXPECT_EQ(now.rules_off, c.rules_off);
    EXPECT_EQ(chosen(), now);
    EXPECT_GT(posts(), before);
  }
}

TEST_F(SettingsCommands, SettingsThatDontLoadAreTheAnswer) {
  write_text(config_file(), "not settings");
  for (const char* cmd : {"include_add", "exclude_remove"}) {
    json::Value reply = ask(with_path(cmd, "/x"));
    EXPECT_NE(error_of(reply).find("can't be read"), std::string::npos) << reply;
    EXPECT_EQ(file_text(config_file()), "not settings");
  }
  EXPECT_NE(error_of(ask(with_reason("rule_off", "build output"))).find("can't be read"),
            std::string::npos);
  // Putting back needs nothing of the file: the accepted settings return.
  json::Value restored = ask({{"cmd", "settings_restore"}});
  EXPECT_EQ(error_of(restored), "") << restored;
  EXPECT_EQ(on_disk(), chosen());
}

TEST_F(SettingsCommands, AddedFolderLeavesTheListsWaitingForOk) {
  const std::string big = (home / "big").string();
  const std::string tagged = (home / "tagged").string();
  const PathSizes large = {{big + "/", 5}, {(home / "other").string(), 7}};
  const PathWhys marked = {{tagged, "a mark"}};
  state->large_waiting.set(large);
  state->marked_waiting.set(marked);
  write_large_files(keys, folder, large);
  write_marked(keys, folder, marked);

  size_t before = posts();
  EXPECT_EQ(error_of(ask(with_path("include_add", big))), "");
  const PathSizes left = {{(home / "other").string(), 7}};
  EXPECT_EQ(state->large_waiting.copy(), left);
  EXPECT_EQ(read_large_files(keys, folder), left);
  EXPECT_EQ(state->marked_waiting.copy(), marked);
  // The settings and the list, each announced.
  EXPECT_EQ(posts(), before + 2);

  before = posts();
  EXPECT_EQ(error_of(ask(with_path("exclude_add", tagged + "/."))), "");
  EXPECT_TRUE(state->marked_waiting.copy().empty());
  EXPECT_TRUE(read_marked(keys, folder).empty());
  EXPECT_EQ(read_large_files(keys, folder), left);
  EXPECT_EQ(posts(), before + 2);
}

TEST_F(SettingsCommands, AcceptAndRestoreSettingsChangedOutside) {
  config::Config base = config;
  base.upload_limit_mbps = 4;
  ASSERT_TRUE(config::save(base, home));
  ASSERT_TRUE(config::save_chosen(base, keys, home));
  // Outside the app: a folder left out, which waits for acceptance, and a
  // higher upload limit, which is taken at once.
  config::Config outside = base;
  outside.excluded = {home / "Documents/private"};
  outside.upload_limit_mbps = 8;
  ASSERT_TRUE(config::save(outside, home));
  state->settings_hold = true;
  json::Value status = ask({{"cmd", "status"}});
  EXPECT_EQ(status["settings_waiting"], true) << status;
  EXPECT_EQ(status["hold"]["reason"], "settings") << status;

  // Restoring drops the waiting change and keeps what was taken.
  json::Value restored = ask({{"cmd", "settings_restore"}});
  EXPECT_EQ(restored["settings_waiting"], false) << restored;
  EXPECT_TRUE(on_disk().excluded.empty());
  EXPECT_EQ(on_disk().upload_limit_mbps, 8u);
  EXPECT_EQ(chosen(), on_disk());
  EXPECT_EQ(state->upload_limit.load(), 1'000'000u);

  // Accepting takes config.json as it is, and the settings stop holding.
  ASSERT_TRUE(config::save(outside, home));
  EXPECT_EQ(ask({{"cmd", "status"}})["settings_waiting"], true);
  json::Value accepted = ask({{"cmd", "settings_accept"}});
  EXPECT_EQ(error_of(accepted), "");
  EXPECT_EQ(accepted["settings_waiting"], false) << accepted;
  EXPECT_EQ(accepted["hold"], nullptr) << accepted;
  EXPECT_FALSE(state->settings_hold.load());
  EXPECT_EQ(chosen(), outside);
  EXPECT_EQ(on_disk(), outside);
}

TEST_F(SettingsCommands, ChangeThatCantBeSavedChangesNothing) {
  config::Config base = config;
  base.upload_limit_mbps = 4;
  ASSERT_TRUE(config::save(base, home));
  ASSERT_TRUE(config::save_chosen(base, keys, home));
  apply_settings(*state, base);
  // Outside the app the limit went up (taken at once by a load), in a file
  // unlike the one the agent writes.
  const std::string outside =
      R"({"store":{"type":"local","path":")" + (dir / "store").string() +
      R"("},"host":"test-host","sources":[")" + (home / "Documents").string() +
      R"("],"upload_limit_mbps":8,"zzz":1})";
  write_text(config_file(), outside);
  const uint64_t limit = state->upload_limit;
  // The keeper can't replace its item, so no accepted copy can be written.
  fs::path blocker = keychain::item_file(home);
  blocker += ".tmp";
  fs::create_directories(blocker);

  for (const json::Value& request : {with_path("exclude_add", (home / "a").string()),
                                     json::Value{{"cmd", "settings_restore"}},
                                     with_reason("rule_off", "build output")}) {
    SCOPED_TRACE(request.dump());
    EXPECT_NE(error_of(ask(request)), "");
    EXPECT_EQ(file_text(config_file()), outside);
    EXPECT_EQ(state->upload_limit.load(), limit);
  }
  fs::remove(blocker);
  EXPECT_EQ(chosen(), base);
}

TEST_F(SettingsCommands, ChangesAtOnceAreAllKept) {
  constexpr int kAskers = 12;
  std::vector<std::thread> askers;
  for (int i = 0; i < kAskers; ++i) {
    askers.emplace_back([this, i] {
      const char* cmd = i % 2 ? "exclude_add" : "include_add";
      EXPECT_EQ(error_of(ask(with_path(cmd, "/f" + std::to_string(i)))), "");
    });
  }
  for (std::thread& t : askers) t.join();
  config::Config now = on_disk();
  EXPECT_EQ(now.included.size() + now.excluded.size(), size_t{kAskers});
  EXPECT_EQ(chosen(), now);
}

// A front end working on the settings without the agent, in a process of its
// own, forked before the agent's threads start: once told to go, it ends a
// move onto this computer over and over (a read, change and write of
// config.json) until told to stop, saying when the first is done. It fails
// on any edit that fails, a torn file among them.
class SettingsFromTwoProcesses : public SettingsCommands {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(go_), 0);
    ASSERT_EQ(::pipe(ready_), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) ::_exit(front_end());
    ::close(go_[0]);
    ::close(ready_[1]);
    SettingsCommands::SetUp();
    ASSERT_EQ(::write(go_[1], "g", 1), 1);
    char first = 0;
    ASSERT_EQ(::read(ready_[0], &first, 1), 1);
  }
  void TearDown() override {
    if (child_ > 0) (void)front_end_status();
    ::close(ready_[0]);
    SettingsCommands::TearDown();
  }
  // Stops the front end; its exit status.
  int front_end_status() {
    ::close(go_[1]);
    int status = -1;
    if (::waitpid(std::exchange(child_, 0), &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int front_end() {
    ::close(go_[1]);
    ::close(ready_[0]);
    char go = 0;
    if (::read(go_[0], &go, 1) != 1) return 2;
    for (bool first = true;; first = false) {
      if (!config::clear_moving_in(home)) return 1;
      if (first && ::write(ready_[1], "r", 1) != 1) return 2;
      // A pause as a person's commands leave, and the end of the pipe read
      // as the word to stop.
      pollfd stop{go_[0], POLLIN, 0};
      if (::poll(&stop, 1, 10) != 0) return 0;
    }
  }

  int go_[2] = {-1, -1};
  int ready_[2] = {-1, -1};
  pid_t child_ = 0;
};

TEST_F(SettingsFromTwoProcesses, NoAcceptedChangeIsLost) {
  Paths excluded;
  for (int i = 0; i < 40; ++i) {
    excluded.push_back(home / ("folder" + std::to_string(i)));
    EXPECT_EQ(error_of(ask(with_path("exclude_add", excluded.back().string()))), "");
  }
  EXPECT_EQ(front_end_status(), 0);
  EXPECT_EQ(on_disk().excluded, excluded);
  EXPECT_EQ(chosen(), on_disk());
}

TEST_F(SettingsCommands, NextPassFollowsTheChange) {
  const fs::path docs = home / "Documents";
  fs::create_directories(docs / "secret");
  fs::create_directories(home / "extra");
  write_text(docs / "keep.txt", "kept");
  write_text(docs / "secret/s.txt", "left out");
  write_text(home / "extra/e.txt", "added");
  EXPECT_EQ(error_of(ask(with_path("exclude_add", (docs / "secret").string()))), "");
  EXPECT_EQ(error_of(ask(with_path("include_add", (home / "extra").string()))), "");
  pass();
  auto saved = [&](const fs::path& path) {
    return saved_of(*state->repo, path.string()).value().found;
  };
  EXPECT_TRUE(saved(docs / "keep.txt"));
  EXPECT_FALSE(saved(docs / "secret/s.txt"));
  EXPECT_TRUE(saved(home / "extra/e.txt"));
}

TEST_F(SettingsCommands, ContinueAsThisMacWithNothingCopiedSaysSo) {
  EXPECT_EQ(error_of(ask({{"cmd", "continue_as_this_mac"}})), kNotACopy);
}

}  // namespace
}  // namespace ferrolune::daemon
