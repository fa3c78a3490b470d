// Storage in trouble, as `doctor` and `status` tell it to a throwaway user
// with the real binary: a backup folder moved away or not writable,
// storage that refuses the keys, that turns connections away and that
// stops answering part way through a pass are never "ok" in the doctor's
// Storage line nor "None showing" in its Errors line; the terminal gets
// real paths while the report to send keeps them hashed; every problem the
// status words is in `problems` of its JSON; a stall that a failed pass
// already told of isn't shown beside it; the refused keys' words go once
// other keys are accepted; an agent run from Ferrolune.app says it updates
// itself while it is still opening its backup as once it has; a folder for
// the report that isn't there is told in words. What an idle agent kept
// from saving waits for (the backup folder, write access to it, storage
// taking the keys) is its first status line and the doctor's line on the
// agent, and a backup folder's return is noticed within seconds. With no
// agent, the status and the doctor say how to start one here and when the
// last backup was. What can't be read is
// among the doctor's errors, and its path, however long, makes no line
// much longer than a screen. And the status's lines on what is skipped
// and what is due, over crafted replies.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>

#include "agent/shared/doctor_file.h"
#include "base/visible.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "platform/clock.h"
#include "tests/e2e/gated_s3.h"
#include "tests/e2e/scripted_agent.h"
#include "tests/support/private_mount.h"
#include "update/bundle/bundle_maker.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

std::string last_error(const json::Value& status) {
  const json::Value& e = status.value("last_error", json::Value());
  return e.is_string() ? e.get<std::string>() : std::string();
}

// Whether `problems` of a status holds `why` for the backup as a whole.
bool problem_listed(const json::Value& status, const std::string& why) {
  const json::Value& problems = status.value("problems", json::Value::array());
  for (const json::Value& p : problems) {
    if (p.value("path", "x").empty() && p.value("why", "") == why) return true;
  }
  return false;
}

// The doctor at a pseudo-terminal, its report in the home; the screen.
std::string doctor_screen(const ThrowawayUser& user) {
  Terminal t(user, {"doctor", "--to", user.home().string()});
  EXPECT_EQ(t.finish(), 0) << t.screen();
  return t.screen();
}

json::Value status_json(const ThrowawayUser& user) {
  RunResult r = run_with_input(user, {"status", "--json"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(r.out).value_or(json::Value());
}

class Checked : public RunningAgent {
 protected:
  fs::path report() const {
    return home() / doctor::file_name(platform::system_clock().unix_seconds());
  }
};

TEST_F(Checked, ABackupFolderMovedAwayIsAProblemWithItsPathOnScreenAndHashedInTheReport) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(idle()) << log();
  fs::rename(store(), home() / "Backups/away");

  // Before any pass meets it, the doctor looks for itself.
  const std::string here = "The folder that holds your backup, \"" + store().string() +
                           "\", isn't there. If it's on a drive, plug the drive in.";
  std::string screen = doctor_screen(*user_);
  EXPECT_NE(screen.find("!!  Storage: " + here + "\r\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("path:"), std::string::npos) << screen;
  std::string sent = read(report());
  EXPECT_NE(sent.find("PROBLEM Storage: The folder that holds your backup, \"path:"),
            std::string::npos)
      << sent;
  EXPECT_EQ(sent.find(store().string()), std::string::npos) << sent;

  // A pass meets it: the agent's words, said once, and listed as a problem.
  std::string ignored;
  ASSERT_EQ(at_terminal({"backup-now"}, &ignored), 0) << ignored;
  ASSERT_TRUE(status_until([](const json::Value& s) { return !last_error(s).empty(); }, 120s))
      << *status() << log();
  const std::string words = last_error(*status());
  EXPECT_NE(words.find(store().string()), std::string::npos) << words;
  const json::Value shown = status_json(*user_);
  EXPECT_TRUE(problem_listed(shown, words)) << shown;
  screen = doctor_screen(*user_);
  EXPECT_NE(screen.find("!!  Storage: " + words + "\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("!!  Errors: Only the one with storage, above.\r\n"), std::string::npos)
      << screen;
  RunResult text = run_with_input(*user_, {"status"}, "");
  EXPECT_NE(text.out.find("\n" + words + "\n"), std::string::npos) << text.out;
  // Said once: not again as a problem line without a path.
  EXPECT_EQ(text.out.find(": " + words), std::string::npos) << text.out;
  stop(agent);
}

// A pass has failed, and the worker waits to try again: the retry's time is
// known once the upkeep after the failed pass is done.
bool waits_to_retry(const json::Value& s) {
  return s.value("state", "") == "idle" && !last_error(s).empty() &&
         s.value("changes", json::Value::object()).value("next_pass", json::Value())
             .is_number_unsigned();
}

// Write access taken from the backup folder and everything in it, or given
// back, as a copy from another account or a disk mounted read-only leaves
// it.
void set_writable(const fs::path& folder, bool writable) {
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write;
  const fs::perm_options how = writable ? fs::perm_options::add : fs::perm_options::remove;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_symlink()) fs::permissions(entry.path(), write, how);
  }
  fs::permissions(folder, write, how);
}

// A pass into a backup folder the agent may not write: words first, said
// once in the doctor beside no "ok" for storage, and the status's first
// line, like the doctor's line on the agent, says what it waits for.
TEST_F(Checked, ABackupFolderThatCantBeWrittenIsSaidInWordsAndWaitedFor) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(idle()) << log();
  set_writable(store(), false);
  // Before any pass meets it, the doctor looks for itself.
  std::string screen = doctor_screen(*user_);
  EXPECT_NE(screen.find("!!  Storage: Ferrolune isn't allowed to write to the folder that holds "
                        "your backup, \"" + store().string() + "\". Give your user write access "
                        "to that folder and everything in it.\r\n"),
            std::string::npos)
      << screen;
  written(home() / "letter.bin", 300'000);
  std::string ignored;
  ASSERT_EQ(at_terminal({"backup-now"}, &ignored), 0) << ignored;
  const std::string words = "Ferrolune isn't allowed to write to the folder that holds your "
                            "backup, \"" + store().string() + "\", so nothing is being saved. "
                            "Give your user write access to that folder and everything in it. "
                            "Ferrolune tries again by itself.";
  ASSERT_TRUE(status_until(waits_to_retry, 120s)) << *status() << log();
  EXPECT_EQ(last_error(*status()), words);
  EXPECT_EQ(status()->value("waiting_for", ""), "write access to the backup folder") << *status();
  RunResult text = run_with_input(*user_, {"status"}, "");
  EXPECT_TRUE(text.out.starts_with("waiting for write access to the backup folder\n")) << text.out;
  EXPECT_NE(text.out.find("\n" + words + "\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("os error"), std::string::npos) << text.out;
  screen = doctor_screen(*user_);
  EXPECT_NE(screen.find("!!  Storage: " + words + "\r\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("ok  Storage:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("!!  Errors: Only the one with storage, above.\r\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("ok  Background agent: Running, and waiting for write access to the "
                        "backup folder.\r\n"),
            std::string::npos)
      << screen;
  set_writable(store(), true);
  stop(agent);
}

bool waits_for_folder(const json::Value& s) {
  return s.value("waiting_for", "") == "the backup folder";
}

// A backup folder on a disk of its own, outside the home folder, so that
// its going and coming are no changes to back up, as with a drive.
class FolderOnADisk : public RunningAgent {
 protected:
  void set_up_backup() override {
    if (auto refused = disk_.mount("12m", user_->uid(), user_->gid())) GTEST_SKIP() << *refused;
    ASSERT_EQ(init_local(store()).size(), 24u) << last_screen_;
  }
  fs::path store() const { return disk_.path() / "ferrolune"; }
  fs::path elsewhere() const { return disk_.path() / "away"; }
  SmallDisk disk_;
};

// The folder moved away under a running agent: the status's first line
// says what the agent waits for, and once the folder is back the agent
// saves again within seconds, well before the retry it named.
TEST_F(FolderOnADisk, MovedAwayItIsWaitedForAndItsReturnNoticed) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(idle()) << log();
  fs::rename(store(), elsewhere());
  std::string ignored;
  ASSERT_EQ(at_terminal({"backup-now"}, &ignored), 0) << ignored;
  // The retry's time is known once the upkeep after the failed pass is done.
  ASSERT_TRUE(status_until(
      [](const json::Value& s) {
        return waits_for_folder(s) &&
               s.value("changes", json::Value::object()).value("next_pass", json::Value())
                   .is_number_unsigned();
      },
      120s))
      << *status() << log();
  const json::Value away = *status();
  EXPECT_EQ(away.value("state", ""), "idle") << away;
  const uint64_t retry_at = away["changes"].value("next_pass", uint64_t{0});
  RunResult text = run_with_input(*user_, {"status"}, "");
  EXPECT_TRUE(text.out.starts_with("waiting for the backup folder\n")) << text.out;

  fs::rename(elsewhere(), store());
  ASSERT_TRUE(status_until(
      [](const json::Value& s) {
        return last_error(s).empty() && s.value("state", "") == "idle";
      },
      400s))
      << *status() << log();
  EXPECT_LT(static_cast<uint64_t>(std::time(nullptr)), retry_at) << log();
  const json::Value back = *status();
  EXPECT_FALSE(waits_for_folder(back)) << back;
  text = run_with_input(*user_, {"status"}, "");
  EXPECT_TRUE(text.out.starts_with("idle\n")) << text.out;
  stop(agent);
}

// The same for an agent that starts while the folder is away: it waits to
// open the backup, says what for, and opens it within seconds of the
// folder's return rather than at its next minute's try.
TEST_F(FolderOnADisk, AwayAtTheStartItIsWaitedForAndItsReturnNoticed) {
  fs::rename(store(), elsewhere());
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(status_until(waits_for_folder, 120s)) << *status() << log();
  RunResult text = run_with_input(*user_, {"status"}, "");
  EXPECT_TRUE(text.out.starts_with("waiting for the backup folder\n")) << text.out;

  // Just after a try found it away, the next is a minute off.
  const auto back = std::chrono::steady_clock::now();
  fs::rename(elsewhere(), store());
  ASSERT_TRUE(status_until(
      [](const json::Value& s) { return !s.value("waiting_for_storage", false); }, 120s))
      << *status() << log();
  EXPECT_LT(std::chrono::steady_clock::now() - back, 45s) << log();
  stop(agent);
}

// A backup in s3rver behind a gate that refuses the keys or holds requests.
class InTrouble : public GatedS3 {
 protected:
  void set_up_backup() override {
    fs::create_directories(home() / "Documents");
    std::ofstream(home() / "Documents/letter.txt") << "first draft";
    GatedS3::set_up_backup();
  }
};

TEST_F(InTrouble, RefusedKeysAreAProblemInTheDoctorAndTheStatusJson) {
  start_agent();
  gate_->shut();
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  ASSERT_TRUE(status_until([](const json::Value& s) { return !last_error(s).empty(); }, 120s))
      << *status() << log();
  const std::string words = last_error(*status());
  ASSERT_TRUE(words.starts_with("Storage refused this computer's keys")) << words;

  EXPECT_TRUE(problem_listed(status_json(*user_), words)) << status_json(*user_);
  screen = doctor_screen(*user_);
  EXPECT_NE(screen.find("!!  Storage: " + words + "\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("!!  Errors: Only the one with storage, above.\r\n"), std::string::npos)
      << screen;
  // Nothing is saved until storage takes the keys: not "idle".
  constexpr std::string_view kWaits = "waiting for storage to take this computer's keys";
  ASSERT_TRUE(status_until(waits_to_retry, 120s)) << *status() << log();
  screen = doctor_screen(*user_);
  RunResult text = run_with_input(*user_, {"status"}, "");
  EXPECT_TRUE(text.out.starts_with(std::string(kWaits) + "\n")) << text.out;
  EXPECT_NE(screen.find("ok  Background agent: Running, and " + std::string(kWaits) + ".\r\n"),
            std::string::npos)
      << screen;
}

// Storage that turns connections away is known at the first try: while the
// pass keeps trying, the status names it and since when, the doctor's
// Storage line isn't ok, and the pass isn't said to go slower for the
// network; once the pass has given up, its words alone say it.
TEST_F(InTrouble, StorageThatTurnsConnectionsAwayIsSaidWhileThePassTries) {
  start_agent();
  const std::string host = gate_->endpoint().substr(std::string_view("http://").size());
  written(home() / "Documents/new.bin", 300'000, 3);
  gate_.reset();  // nothing listens there any more
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  std::optional<json::Value> trying;
  ASSERT_TRUE(status_until(
      [&](const json::Value& s) {
        if (s.value("state", "") != "backing up") return false;
        if (!s.value("storage_wait", json::Value()).is_object()) return false;
        trying = s;
        return true;
      },
      120s))
      << *status() << log();
  const json::Value& wait = (*trying)["storage_wait"];
  EXPECT_EQ(wait.value("host", ""), host) << *trying;
  EXPECT_LE(wait.value("since", uint64_t{0}), static_cast<uint64_t>(std::time(nullptr)));
  const std::string note = wait.value("note", "");
  EXPECT_TRUE(note.starts_with("Storage at " + host + " can't be reached (trying since ")) << note;
  EXPECT_TRUE(problem_listed(*trying, note)) << *trying;
  EXPECT_TRUE((*trying)["upload"]["note"].is_null()) << *trying;
  // Whether the pass still tries or has given up by now, storage isn't ok.
  screen = doctor_screen(*user_);
  EXPECT_NE(screen.find("!!  Storage: "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("ok  Storage:"), std::string::npos) << screen;

  ASSERT_TRUE(status_until(
      [&](const json::Value& s) {
        return s.value("state", "") == "idle" &&
               last_error(s).starts_with("Storage at " + host + " can't be reached");
      },
      120s))
      << *status() << log();
  EXPECT_TRUE(status()->value("storage_wait", json::Value()).is_null()) << *status();
}

// The agent started while storage refused the keys, and waits; other keys
// are accepted meanwhile.
TEST_F(InTrouble, TheRefusedKeysWordsGoOnceOtherKeysAreAccepted) {
  gate_->shut();
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(status_until([](const json::Value& s) {
    return s.value("waiting_for_storage", false) &&
           last_error(s).starts_with("Storage refused this computer's keys");
  })) << *status();
  std::string screen = doctor_screen(*user_);
  EXPECT_NE(screen.find("!!  Storage: "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("None showing."), std::string::npos) << screen;
  // The agent waits for its backup as a running one waits for a pass.
  EXPECT_NE(screen.find("ok  Background agent: Running, and waiting for storage to take this "
                        "computer's keys.\r\n"),
            std::string::npos)
      << screen;
  RunResult text = run_with_input(*user_, {"status"}, "");
  EXPECT_TRUE(text.out.starts_with("waiting for storage to take this computer's keys\n"))
      << text.out;

  // Other keys: the settings reach the same storage past the gate.
  const fs::path file = state() / "config.json";
  json::Value settings = *json::parse(read(file));
  settings["store"]["hot"]["endpoint"] = s3_->endpoint();
  std::ofstream(file) << json::write_pretty(settings);
  ASSERT_TRUE(status_until([](const json::Value& s) {
    return s.value("settings_note", json::Value()).is_string();
  })) << *status();
  ASSERT_EQ(at_terminal({"settings", "accept"}, &screen), 0) << screen;
  // The first answer after, from the agent before or after it starts afresh.
  std::optional<json::Value> after;
  ASSERT_TRUE(status_until([&](const json::Value& s) {
    after = s;
    return true;
  })) << log();
  EXPECT_EQ(last_error(*after).find("Storage refused"), std::string::npos) << *after;
  EXPECT_TRUE(idle()) << *status() << log();
  EXPECT_EQ(last_error(*status()).find("Storage refused"), std::string::npos) << *status();
  stop(agent);
}

TEST_F(InTrouble, StorageThatStopsAnsweringMidPassIsAProblemAndItsStallGoesWithThePass) {
  start_agent();
  gate_->hold("PUT", "/backups/");
  written(home() / "Documents/new.bin", 300'000, 3);
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  ASSERT_TRUE(gate_->wait_until_held()) << log();
  // The agent's own 20 s of silence before it calls storage stalled.
  ASSERT_TRUE(status_until(
      [](const json::Value& s) { return s.value("storage_wait", json::Value()).is_object(); },
      120s))
      << *status();
  const json::Value hanging = status_json(*user_);
  const std::string note = hanging["storage_wait"].value("note", "");
  EXPECT_TRUE(problem_listed(hanging, note)) << hanging;
  screen = doctor_screen(*user_);
  EXPECT_NE(screen.find("!!  Storage: " + note + "\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("!!  Errors: Only the one with storage, above.\r\n"), std::string::npos)
      << screen;
  RunResult text = run_with_input(*user_, {"status"}, "");
  EXPECT_NE(text.out.find(note), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("Going slower to leave room on the network."), std::string::npos)
      << text.out;

  // Storage goes: the pass fails for it, and its words alone tell it.
  gate_.reset();
  ASSERT_TRUE(status_until(
      [](const json::Value& s) {
        return s.value("state", "") == "idle" && last_error(s).starts_with("Storage at ");
      },
      240s))
      << *status() << log();
  // Told when it has been quiet past the agent's 20 s, were it shown.
  EXPECT_FALSE(status_until(
      [](const json::Value& s) {
        return s.value("state", "") == "idle" &&
               s.value("storage_wait", json::Value()).is_object();
      },
      30s))
      << *status();
}

// Folders inside one another below `top`, the user's, until their path runs
// past 4,096 bytes (made one step at a time, as no single call takes such a
// path), and a file in the last.
void deep_file(const ThrowawayUser& user, const fs::path& top) {
  size_t length = top.string().size();
  int dir = ::open(top.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  for (int level = 0; dir >= 0 && length <= 4096; ++level) {
    const std::string name = "folder-" + std::to_string(level) + "-" + std::string(190, 'x');
    const bool made = ::mkdirat(dir, name.c_str(), 0755) == 0 &&
                      ::fchownat(dir, name.c_str(), user.uid(), user.gid(), 0) == 0;
    const int below = made ? ::openat(dir, name.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC) : -1;
    ::close(dir);
    dir = below;
    length += 1 + name.size();
  }
  ASSERT_GE(dir, 0) << length;
  const int file = ::openat(dir, "letter.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  EXPECT_GE(file, 0);
  EXPECT_EQ(::write(file, "dear", 4), 4);
  EXPECT_EQ(::fchown(file, user.uid(), user.gid()), 0);
  ::close(file);
  ::close(dir);
}

// `name` in the folder open at `dir`, and everything in it, removed a step
// at a time however deep it goes (a whole path past 4,096 bytes reaches
// nothing). As a value, the folder `top` is so removed when it goes.
void remove_tree(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(dir, name.c_str(), 0);
    return;
  }
  std::vector<std::string> names;
  if (DIR* listing = ::fdopendir(::dup(fd))) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view each = entry->d_name;
      if (each != "." && each != "..") names.emplace_back(each);
    }
    ::closedir(listing);
  }
  for (const std::string& each : names) remove_tree(fd, each);
  ::close(fd);
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}
struct RemovedAtEnd {
  fs::path top;
  ~RemovedAtEnd() {
    const int parent = ::open(top.parent_path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    remove_tree(parent, top.filename().string());
    ::close(parent);
  }
};

// The longest line of `text`.
size_t widest_line(const std::string& text) {
  size_t widest = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    widest = std::max(widest, end - at);
    at = end + 1;
  }
  return widest;
}

// What the agent can't read at paths over 4,096 bytes, in two folders (no
// call takes such a path, so its error names it twice): the status's lines
// and the doctor's Errors line name them by the start and the end of their
// paths (`doctor --json` keeps them whole), the doctor names the first and
// sends to the status for more, and the report to send hashes the whole
// path, as the log does.
TEST_F(Checked, WhatCantBeReadIsAnErrorAndItsLongPathIsShortened) {
  fs::create_directories(home() / "Deep/one");
  fs::create_directories(home() / "Deep/two");
  give_home_to(*user_);
  const RemovedAtEnd removed{home() / "Deep"};
  ASSERT_NO_FATAL_FAILURE(deep_file(*user_, home() / "Deep/one"));
  ASSERT_NO_FATAL_FAILURE(deep_file(*user_, home() / "Deep/two"));
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(idle()) << log();
  // The first of the two the status lists, which the doctor names.
  std::string path;
  ASSERT_TRUE(status_until([&](const json::Value& s) {
    std::vector<std::string> deep;
    for (const json::Value& p : s.value("problems", json::Value::array())) {
      const std::string each = p.value("path", "");
      if (each.starts_with((home() / "Deep/").string()) && each.size() > 4096) deep.push_back(each);
    }
    if (deep.size() == 2) path = deep.front();
    return deep.size() == 2;
  })) << *status();
  const std::string shown = visible::short_path(path);

  RunResult text = run_with_input(*user_, {"status"}, "");
  EXPECT_NE(text.out.find("\n" + shown + ": "), std::string::npos) << text.out;
  EXPECT_LT(widest_line(text.out), 300u) << text.out;
  const std::string screen = doctor_screen(*user_);
  EXPECT_NE(screen.find("!!  Errors: \"" + shown + "\": "), std::string::npos) << screen;
  EXPECT_NE(screen.find("; `ferrolune status` lists more.\r\n"), std::string::npos) << screen;
  EXPECT_LT(widest_line(screen), 300u) << screen;
  // What a program reads keeps the path whole, as `status --json` does.
  RunResult json = run_with_input(*user_, {"doctor", "--json", "--to", home().string()}, "");
  EXPECT_NE(json.out.find("\"" + path + "\\\": couldn't read: open " + path + ": "),
            std::string::npos)
      << json.out;

  std::smatch hash;
  const std::string sent = read(report());
  ASSERT_TRUE(std::regex_search(sent, hash, std::regex("PROBLEM Errors: \"(path:[0-9a-f]{12})\": ")))
      << sent;
  EXPECT_NE(log().find(hash[1].str() + ": "), std::string::npos) << log();
  stop(agent);
}

// An agent run from Ferrolune.app, waiting at its start for a backup folder
// that isn't there: its status lists why, and the doctor says it updates
// itself, as it does once the backup is open: it watches for new versions
// from its start.
TEST_F(Checked, AnAgentInTheAppSaysItUpdatesItselfWhileItWaitsForItsBackup) {
  const fs::path app = home() / "Applications/Ferrolune.app";
  fs::create_directories(app.parent_path());
  auto made = bundle::make(app, {.agent = binary_for(*user_), .app = std::nullopt,
                                 .version = "4.2", .update_key = std::nullopt});
  ASSERT_TRUE(made) << made.error().full();
  give_home_to(*user_);
  fs::rename(store(), home() / "Backups/away");
  Terminal agent(*user_, {(app / "Contents/Resources/bin/ferrolune").string(), "daemon"},
                 user_->base_env());
  ASSERT_TRUE(answers()) << log();
  const std::optional<json::Value> waiting = status();
  ASSERT_TRUE(waiting && waiting->value("waiting_for_storage", false)) << log();
  // What keeps the backup shut is listed where a program looks, as a
  // running agent lists its own.
  EXPECT_TRUE(problem_listed(*waiting, last_error(*waiting))) << *waiting;
  const std::string updates =
      "ok  Updates: Ferrolune updates itself, and can go back by itself if an update doesn't "
      "work.\r\n";
  std::string screen = doctor_screen(*user_);
  EXPECT_NE(screen.find(updates), std::string::npos) << screen;

  // The folder back, the backup opens: the same line.
  fs::rename(home() / "Backups/away", store());
  std::string ignored;
  ASSERT_EQ(at_terminal({"backup-now"}, &ignored), 0) << ignored;
  ASSERT_TRUE(idle()) << log();
  screen = doctor_screen(*user_);
  EXPECT_NE(screen.find(updates), std::string::npos) << screen;
  stop(agent);
}

// Set up, with no agent running, nothing is being saved: `status` says how
// to start the agent here (through its unit only where that is installed
// and a user manager answers to start it) and what saves in the meantime,
// and the doctor's line on the agent offers the same way to start it.
TEST_F(Checked, WithNoAgentStatusAndDoctorSayHowToStartItHere) {
  const std::string by_hand = "Start it with `ferrolune daemon`, which runs until Ctrl-C.";
  const std::string by_unit =
      "Start it with `systemctl --user enable --now com.ferrolune.agent.service`.";
  const std::string not_running =
      "!!  Background agent: The background agent isn't running, so nothing is being backed up. ";
  const std::string saves =
      " Nothing is saved until it runs, or until you run `ferrolune backup-now`.\n";
  const fs::path unit = home() / ".config/systemd/user/com.ferrolune.agent.service";
  const fs::path runtime = home() / "runtime";
  fs::create_directories(unit.parent_path());
  fs::create_directories(runtime / "systemd");
  // A stand-in for the user manager's own socket, which systemctl reaches.
  const int manager = listen_for_anyone(runtime / "systemd/private");
  ASSERT_GE(manager, 0);
  give_home_to(*user_);
  struct Case {
    bool unit;
    bool manager;
    std::string start;
  };
  const Case cases[] = {
      {false, false, by_hand},
      {true, false, by_hand},
      {false, true, by_hand},
      {true, true, by_unit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.unit) + std::to_string(c.manager));
    if (c.unit) {
      std::ofstream(unit) << "[Service]\n";
    } else {
      fs::remove(unit);
    }
    auto env = user_->base_env();
    if (c.manager) env["XDG_RUNTIME_DIR"] = runtime.string();
    RunResult r = user_->run(ferrolune_binary(), {"status"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // What else the doctor finds (a computer short of space) may follow.
    EXPECT_TRUE(r.out.starts_with("The background agent isn't running.\n" + c.start + saves))
        << r.out;
    RunResult doctor = user_->run(ferrolune_binary(), {"doctor", "--to", home().string()}, env);
    EXPECT_EQ(doctor.status, 0) << doctor.err;
    EXPECT_NE(doctor.out.find("\n" + not_running + c.start + "\n"), std::string::npos)
        << doctor.out;
  }
  ::close(manager);
}

// The last-good note dated `age` seconds ago, as a pass that long ago left
// it.
void age_last_good(const fs::path& state, uint64_t age) {
  const fs::path note = state / "last-good";
  Result<json::Value> good = json::parse(read(note));
  ASSERT_TRUE(good && good->contains("time")) << read(note);
  (*good)["time"] = platform::system_clock().unix_seconds() - age;
  std::ofstream(note, std::ios::trunc) << json::write_compact(*good);
}

// A computer whose agent hasn't run for days (switched off, the agent not
// started): `status` and the doctor say when the last backup was, from what
// this computer noted of it, in the words they use with an agent running.
TEST_F(Checked, WithNoAgentStatusAndDoctorSayWhenTheLastBackupWas) {
  std::ofstream(home() / "letter.txt") << "dear";
  give_home_to(*user_);
  RunResult pass = run_with_input(*user_, {"backup-now"}, "");
  ASSERT_EQ(pass.status, 0) << pass.err;
  struct Case {
    uint64_t age;
    std::string status_line;
    std::string doctor_line;
  };
  const Case cases[] = {
      // An hour's slack either way: the words stay the same however long the
      // commands take.
      {9'000, "\nLast backup 2 hours ago, ", "\nok  Last backup: 2 hours ago.\n"},
      {8 * 86'400 + 3'600, "\nLast backup 8 days ago, ",
       "\n!!  Last backup: The last backup was 8 days ago. Check whether something is holding it "
       "up.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    age_last_good(state(), c.age);
    RunResult status = run_with_input(*user_, {"status"}, "");
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_TRUE(status.out.starts_with("The background agent isn't running.\n")) << status.out;
    EXPECT_NE(status.out.find(c.status_line), std::string::npos) << status.out;
    // Said once, in the status's words.
    EXPECT_EQ(status.out.find("The last backup was"), std::string::npos) << status.out;
    RunResult doctor = run_with_input(*user_, {"doctor", "--to", home().string()}, "");
    EXPECT_EQ(doctor.status, 0) << doctor.err;
    EXPECT_NE(doctor.out.find(c.doctor_line), std::string::npos) << doctor.out;
  }
}

// A folder for the report that isn't there, or isn't a folder, is told in
// words, without the system's error beneath them.
TEST_F(Checked, AReportFolderThatIsNotThereIsToldInWords) {
  const fs::path file = home() / "notes.txt";
  std::ofstream(file) << "not a folder";
  give_home_to(*user_);
  struct Case {
    fs::path to;
    std::string says;
  };
  const Case cases[] = {
      {home() / "Reports", "Error: there's no folder " + (home() / "Reports").string() +
                               ", so the report can't be written there. Make the folder first, "
                               "or name another with `--to`\r\n"},
      {file, "Error: " + file.string() +
                 " isn't a folder, so the report can't be written there. Name a folder with "
                 "`--to`\r\n"},
  };
  for (const Case& c : cases) {
    Terminal t(*user_, {"doctor", "--to", c.to.string()});
    EXPECT_EQ(t.finish(), 1) << t.screen();
    EXPECT_EQ(t.screen(), c.says);
  }
}

// The status's lines over crafted replies, as the person reads them.
using Shown = Computer;

TEST_F(Shown, NothingSkippedIsNotSaidAndADueLookIsInLocalTime) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  json::Value reply = {{"state", "idle"},
                       {"skipped_summary", {{"folders", 0}, {"files", 0}, {"bytes", 0},
                                            {"as_of", now}}},
                       {"changes", {{"walk_owed", now + 3600}}},
                       {"problems", json::Value::array({json::Value{{"path", ""},
                                                                    {"why", "The backup's own."}}})},
                       {"last_error", "The backup's own."}};
  ScriptedAgent agent(*user_, json::write_compact(reply));
  RunResult r = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Skipped"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("Ferrolune looks through all your files by \\d\\d:\\d\\d( on [^\n]+)? in "
                        "case it missed a change; nothing needs doing\\.\n")))
      << r.out;
  EXPECT_EQ(r.out.find("Z."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(": The backup's own."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ferrolune::testing
