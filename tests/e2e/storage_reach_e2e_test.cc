// Storage out of reach, as a throwaway user with the real binary: storage
// that can't be reached, storage that refuses the keys and a backup folder
// that isn't there are each told in words, the same by the front end and
// by the agent, without storage's own answer under them (the words say
// what it means, and the log keeps it); "no backup found here" is kept for
// a place that answers and holds none. An agent started while storage is
// out of reach still shows the last backup and the last check this
// computer knows of, says in its doctor's report, to `backup-now` and in
// its activity what its status says, and names the storage rather than a
// drive.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "agent/commands/waiting_commands.h"
#include "tests/e2e/gated_s3.h"
#include "tests/e2e/running_agent.h"
#include "tests/support/s3rver_skip.h"
#include "tests/support/storage_gate.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCheckKeys =
    "Check the access key and the secret key in the {} \"{}\", the bucket's name and region, and "
    "that this computer's clock is right.";
constexpr std::string_view kCheckOnline =
    "Check that this computer is online and that the storage is running.";

std::string first_line(const std::string& screen) { return screen.substr(0, screen.find("\r\n")); }

// What follows "Caused by:" on the screen; empty when nothing does.
std::string causes(const std::string& screen) {
  const size_t at = screen.find("\r\n\r\nCaused by:\r\n");
  return at == std::string::npos ? std::string() : screen.substr(at);
}

// The words, alone on the screen.
std::string said(const std::string& words) { return "Error: " + words + "\r\n"; }

// The commands a person runs without the agent, each opening the backup.
std::vector<std::vector<std::string>> opening_commands(const fs::path& home) {
  return {{"backup-now"},
          {"snapshots"},
          {"restore", (home / "Documents").string(), "--to", (home / "Restored").string()}};
}

// A backup in an S3 bucket behind a gate that can refuse the keys; the
// storage stops when the gate goes.
class InS3 : public GatedS3 {
 protected:
  void set_up_backup() override {
    fs::create_directories(home() / "Documents");
    std::ofstream(home() / "Documents/letter.txt") << "first draft";
    GatedS3::set_up_backup();
    if (gate_) host_ = gate_->endpoint().substr(std::string_view("http://").size());
  }
  std::string refused_words(std::string_view cause, bool agent) const {
    return fmt::format("Storage refused this computer's keys ({}){}. ", cause,
                       agent ? ", so nothing is being saved" : "") +
           fmt::format(fmt::runtime(kCheckKeys), "settings file",
                       (state() / "config.json").string()) +
           (agent ? " Ferrolune tries again by itself." : "");
  }
  std::string unreachable_words(bool agent) const {
    return fmt::format("Storage at {} can't be reached{}. {}{}", host_,
                       agent ? ", so nothing is being saved" : "", kCheckOnline,
                       agent ? " Ferrolune tries again by itself." : "");
  }
  static std::string last_error(const json::Value& status) {
    const json::Value& e = status.value("last_error", json::Value());
    return e.is_string() ? e.get<std::string>() : std::string();
  }
  static bool waiting(const json::Value& s) { return s.value("waiting_for_storage", false); }

  std::string host_;
};

TEST_F(InS3, TheFrontEndSaysWhyStorageIsOutOfReach) {
  struct Case {
    std::string what;
    std::function<void()> make_it_so;
    std::string words;
  };
  const Case cases[] = {
      {"keys refused", [&] { gate_->shut(); },
       refused_words("fetching config: HTTP 403: InvalidAccessKeyId", false)},
      {"storage stopped", [&] { gate_.reset(); }, unreachable_words(false)},
  };
  for (const Case& c : cases) {
    c.make_it_so();
    for (const std::vector<std::string>& args : opening_commands(home())) {
      SCOPED_TRACE(c.what + ": " + args.front());
      std::string screen;
      EXPECT_EQ(at_terminal(args, &screen), 1) << screen;
      EXPECT_EQ(screen, said(c.words));
    }
  }
}

// After a first backup and a check made at the terminal, with no agent
// running, the agent starts while storage refuses the keys, and again
// while storage can't be reached.
TEST_F(InS3, AnAgentStartedWhileStorageIsOutOfReachKnowsItsLastBackupAndCheck) {
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  ASSERT_EQ(at_terminal({"check"}, &screen), 0) << screen;
  struct Case {
    std::string what;
    std::function<void()> make_it_so;
    std::string words;
    std::string backing_up;  // what `backup-now` says after the words
  };
  const Case cases[] = {
      {"keys refused", [&] { gate_->shut(); },
       refused_words("fetching config: HTTP 403: InvalidAccessKeyId", true),
       " " + std::string(daemon::kRunWhenKeysTaken)},
      {"storage stopped", [&] { gate_.reset(); }, unreachable_words(true), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make_it_so();
    Terminal agent(*user_, {"daemon"});
    ASSERT_TRUE(answers()) << log();
    std::optional<json::Value> s = status();
    ASSERT_TRUE(s);
    EXPECT_TRUE(waiting(*s)) << *s;
    EXPECT_EQ(last_error(*s), c.words) << *s;
    EXPECT_TRUE(s->value("last_success", json::Value()).is_number_unsigned()) << *s;
    const json::Value& check = s->value("last_check", json::Value());
    EXPECT_TRUE(check.is_object() && check.value("ok", false)) << *s;

    RunResult shown = run_with_input(*user_, {"status"}, "");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("\nLast backup "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\n" + c.words + "\n"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("No backup yet"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("drive"), std::string::npos) << shown.out;

    RunResult doctor = run_with_input(*user_, {"doctor"}, "");
    EXPECT_EQ(doctor.status, 0) << doctor.err;
    EXPECT_NE(doctor.out.find("!!  Storage: " + c.words + "\n"), std::string::npos) << doctor.out;
    EXPECT_NE(doctor.out.find("!!  Errors: Only the one with storage, above.\n"),
              std::string::npos)
        << doctor.out;
    EXPECT_NE(doctor.out.find("ok  Last backup: "), std::string::npos) << doctor.out;
    EXPECT_NE(doctor.out.find("ok  Integrity check: Passed "), std::string::npos) << doctor.out;
    EXPECT_EQ(doctor.out.find("drive"), std::string::npos) << doctor.out;

    // Storage that answered with a refusal isn't one to wait for answers.
    RunResult now = run_with_input(*user_, {"backup-now"}, "");
    EXPECT_EQ(now.status, 0) << now.err;
    EXPECT_EQ(now.out, c.backing_up.empty() ? std::string(daemon::kRunWhenStorageAnswers) + "\n"
                                            : c.words + c.backing_up + "\n");
    std::string activity;
    EXPECT_EQ(at_terminal({"activity"}, &activity), 0) << activity;
    EXPECT_NE(activity.find(": " + c.words + "\r\n"), std::string::npos) << activity;
    stop(agent);
  }
}

// Storage that stops taking calls while the agent runs is said in the
// status's words by whatever meets it: a listing asked for, a prune (and
// its activity entry) and a restore, none of which waits on storage that
// refuses connections.
TEST_F(InS3, WhatMeetsStorageGoneWithTheAgentRunningSaysItCantBeReached) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  gate_.reset();
  const std::string words = unreachable_words(false);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"snapshots"}, std::vector<std::string>{"prune"},
        opening_commands(home()).back()}) {
    SCOPED_TRACE(args.front());
    std::string screen;
    EXPECT_EQ(at_terminal(args, &screen), 1) << screen;
    EXPECT_NE(screen.find("Error: " + words + "\r\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Failed to connect"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("isn't answering"), std::string::npos) << screen;
  }
  std::string activity;
  EXPECT_EQ(at_terminal({"activity"}, &activity), 0) << activity;
  EXPECT_NE(activity.find(": prune: " + words + "\r\n"), std::string::npos) << activity;
  stop(agent);
}

// Set-up and recovery read the keys from the S3 storage file the person
// named, and say so.
class SettingUpInS3 : public Computer {
 protected:
  void SetUp() override {
    Computer::SetUp();
    if (IsSkipped()) return;
    SKIP_WITHOUT_S3RVER();
    s3_ = S3rver::start({"backups"});
    gate_ = std::make_unique<StorageGate>(s3_->endpoint());
    s3_file(gate_->endpoint());
    give_home_to(*user_);
  }
  std::unique_ptr<S3rver> s3_;
  std::unique_ptr<StorageGate> gate_;
};

TEST_F(SettingUpInS3, SetUpAndRecoverySayTheKeysWereRefused) {
  gate_->shut();
  const std::string file = (home() / "s3.json").string();
  const std::string words =
      "Storage refused this computer's keys (listing config: HTTP 403: InvalidAccessKeyId). " +
      fmt::format(fmt::runtime(kCheckKeys), "S3 storage file", file);
  for (std::string_view command : {"init", "recover"}) {
    SCOPED_TRACE(command);
    Terminal t(*user_, {std::string(command), "--s3-config", file});
    EXPECT_EQ(t.finish(), 1);
    EXPECT_EQ(t.screen(), said(words));
  }
}

// What goes wrong with the S3 storage file or its bucket at set-up is said
// in words first, naming the file and the bucket; what the reader said
// follows as the cause, where it says where in the file (none follows the
// bucket's words: storage's answer says no more).
TEST_F(SettingUpInS3, SetUpSaysWhichFileBucketOrStorageIsWrong) {
  const fs::path file = home() / "mine.json";
  auto bucket = [](const std::string& endpoint, const std::string& name) {
    return R"({"hot":{"endpoint":")" + endpoint + R"(","region":"us-east-1","bucket":")" + name +
           R"(","access_key":"S3RVER","secret_key":"S3RVER"}})";
  };
  struct Case {
    std::string what, text, words, cause;
  };
  const Case cases[] = {
      {"no such bucket", bucket(s3_->endpoint(), "elsewhere"),
       "Storage at " + s3_->endpoint() + " has no bucket named \"elsewhere\". Check the bucket's "
       "name, the endpoint and the region in the S3 storage file \"" + file.string() +
       "\", or create the bucket first.",
       ""},
      {"a key left out",
       R"({"hot":{"endpoint":"http://127.0.0.1:9","region":"us-east-1","access_key":"A",)"
       R"("secret_key":"S"}})",
       "the S3 storage file " + file.string() + " can't be used. `ferrolune init --help` shows "
       "what goes in it",
       "missing field `bucket` at line 1 column 95"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file) << c.text;
    give_home_to(*user_);
    Terminal t(*user_, {"init", "--s3-config", file.string()});
    EXPECT_EQ(t.finish(), 1);
    EXPECT_EQ(first_line(t.screen()), "Error: " + c.words) << t.screen();
    if (c.cause.empty()) {
      EXPECT_EQ(t.screen(), said(c.words));
    } else {
      EXPECT_NE(causes(t.screen()).find(c.cause), std::string::npos) << t.screen();
    }
    EXPECT_FALSE(key_kept());
  }
}

// A backup folder moved away, as a drive that isn't plugged in.
class FolderAway : public RunningAgent {
 protected:
  std::string away_words(bool agent) const {
    return fmt::format("The folder that holds your backup, \"{}\", isn't there{}. If it's on a "
                       "drive, plug the drive in.{}",
                       store().string(), agent ? ", so nothing is being saved" : "",
                       agent ? " Ferrolune tries again by itself." : "");
  }
};

TEST_F(FolderAway, TheFrontEndAndTheAgentSayTheFolderIsntThere) {
  fs::rename(store(), home() / "Backups/away");
  for (const std::vector<std::string>& args : opening_commands(home())) {
    SCOPED_TRACE(args.front());
    std::string screen;
    EXPECT_EQ(at_terminal(args, &screen), 1) << screen;
    EXPECT_EQ(screen, said(away_words(false)));
  }
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  std::optional<json::Value> s = status();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->value("last_error", ""), away_words(true)) << *s;
  stop(agent);
}

// The folder moved away while the agent runs: what the agent is asked to
// look at in it says the same words.
TEST_F(FolderAway, TheRunningAgentSaysTheFolderIsntThere) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  fs::rename(store(), home() / "Backups/away");
  std::string screen;
  EXPECT_EQ(at_terminal({"snapshots"}, &screen), 1) << screen;
  EXPECT_EQ(screen, said(away_words(false)));
  fs::rename(home() / "Backups/away", store());
  stop(agent);
}

}  // namespace
}  // namespace ferrolune::testing
