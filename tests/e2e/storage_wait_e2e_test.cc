// Storage that stops answering in the middle of a pass, as a throwaway user
// with the real agent backing up to s3rver: once the pass has waited on it
// long enough with nothing moving, `status` and `status --json` say which
// storage isn't answering and since when, and the log says it once; when it
// answers again the pass finishes and the note goes by itself. The same
// holds while the agent opens the backup at its start; and a command that
// waits on storage, in its own process or in the agent, says so on the
// terminal, and Ctrl-C ends it at once all the same. backup-now says why
// the last pass failed beside its answer, and gives a script one JSON
// object whatever the agent answered. A check stopped while storage hangs
// leaves no stall behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "agent/state/waiting.h"
#include "core/json/json_reader.h"
#include "tests/e2e/agent_in_s3.h"
#include "tests/e2e/scripted_agent.h"
#include "tests/support/eventually.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

bool waits_on_storage(const json::Value& s) {
  const json::Value wait = s.value("storage_wait", json::Value());
  return wait.is_object();
}

TEST_F(InS3, StatusSaysStorageIsntAnsweringUntilItAnswersAgain) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const uint64_t seq = seq_of(*status());
  EXPECT_FALSE(waits_on_storage(*status())) << *status();

  written(home() / "letter.txt", 300'000);
  s3_->stop_answering();
  ASSERT_TRUE(ask_agent({{"cmd", "run"}}));
  ASSERT_TRUE(status_until(waits_on_storage, 180s)) << *status() << log();

  const std::string host = s3_->endpoint().substr(std::string_view("http://").size());
  json::Value s = *status();
  EXPECT_EQ(s.value("state", ""), "backing up") << s;
  const json::Value& wait = s["storage_wait"];
  EXPECT_EQ(wait.value("host", ""), host) << s;
  EXPECT_TRUE(wait["since"].is_number_unsigned()) << s;
  EXPECT_LE(wait.value("since", uint64_t{0}), static_cast<uint64_t>(std::time(nullptr)));
  const std::string note = wait.value("note", "");
  EXPECT_TRUE(note.starts_with("Storage at " + host + " isn't answering (nothing since ")) << note;

  RunResult text = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Storage at " + host + " isn't answering"), std::string::npos)
      << text.out;
  RunResult as_json = run_with_input(*user_, {"status", "--json"}, "");
  Result<json::Value> object = json::parse(as_json.out);
  ASSERT_TRUE(object) << as_json.out;
  EXPECT_TRUE(waits_on_storage(*object)) << as_json.out;
  // The storage thread that noticed writes the line; the reply may be first.
  ASSERT_TRUE(eventually([&] { return count_of(log(), host + " isn't answering") > 0; }))
      << log();
  EXPECT_EQ(count_of(log(), host + " isn't answering"), 1u) << log();

  s3_->answer_again();
  ASSERT_TRUE(saved_past(seq, 300s)) << *status() << log();
  EXPECT_FALSE(waits_on_storage(*status())) << *status();
  text = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(text.out.find("isn't answering"), std::string::npos) << text.out;
  const std::string logged = log();
  EXPECT_EQ(count_of(logged, "isn't answering"), 1u) << logged;
  EXPECT_EQ(count_of(logged, " storage " + host + " answers again"), 1u) << logged;
  stop(agent);
}

// An agent started while storage hangs: its opening waits on storage as a
// pass does, and says so in the same words once it has waited as long, to
// the status and to a command it can't answer until the backup is open.
TEST_F(InS3, AnAgentOpeningItsBackupSaysStorageIsntAnswering) {
  s3_->stop_answering();
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(status_until(waits_on_storage, 180s)) << *status() << log();

  const std::string host = s3_->endpoint().substr(std::string_view("http://").size());
  const json::Value s = *status();
  EXPECT_EQ(s.value("state", ""), "starting") << s;
  EXPECT_EQ(s["storage_wait"].value("host", ""), host) << s;
  const std::string note = s["storage_wait"].value("note", "");
  EXPECT_TRUE(note.starts_with("Storage at " + host + " isn't answering (nothing since ")) << note;
  RunResult text = run_with_input(*user_, {"status"}, "");
  EXPECT_NE(text.out.find(note), std::string::npos) << text.out;
  ASSERT_TRUE(eventually([&] { return count_of(log(), host + " isn't answering") > 0; }))
      << log();
  // A command the opening agent can't answer yet hears why, as the status
  // has it, rather than to try again in a moment.
  Terminal snapshots(*user_, {"snapshots"});
  EXPECT_EQ(snapshots.finish(), 1) << snapshots.screen();
  EXPECT_NE(snapshots.screen().find("Error: Storage at " + host + " isn't answering (nothing since "),
            std::string::npos)
      << snapshots.screen();
  EXPECT_NE(snapshots.screen().find(". Ferrolune is still opening your backup and goes on when it "
                                    "answers; try again then.\r\n"),
            std::string::npos)
      << snapshots.screen();

  s3_->answer_again();
  ASSERT_TRUE(idle()) << *status() << log();
  EXPECT_FALSE(waits_on_storage(*status())) << *status();
  EXPECT_EQ(count_of(log(), host + " isn't answering"), 1u) << log();
  stop(agent);
}

// Without an agent the command waits on storage itself: the terminal hears
// which storage isn't answering, and that the command keeps waiting, and
// the command finishes once storage answers.
TEST_F(InS3, ACommandWaitingOnStorageItselfSaysItIsntAnswering) {
  const std::string host = s3_->endpoint().substr(std::string_view("http://").size());
  s3_->stop_answering();
  Terminal snapshots(*user_, {"snapshots"});
  ASSERT_TRUE(snapshots.wait_for("Storage at " + host + " isn't answering (nothing since ", 180s))
      << snapshots.screen();
  EXPECT_TRUE(snapshots.wait_for(". Ferrolune keeps waiting for it; press Ctrl-C to stop.\r\n"))
      << snapshots.screen();
  s3_->answer_again();
  EXPECT_EQ(snapshots.finish(), 0) << snapshots.screen();
  EXPECT_EQ(count_of(snapshots.screen(), "isn't answering"), 1u) << snapshots.screen();
}

// Ctrl-C once the command has said that it keeps waiting: it ends with
// "Error: stopped" and 130 while storage still sends nothing at all, its
// lease left there as a kill would leave it; once storage answers again
// the next backup goes through.
TEST_F(InS3, CtrlCEndsACommandWaitingOnStorageThatSendsNothing) {
  written(home() / "letter.txt", 300'000);
  const std::string host = s3_->endpoint().substr(std::string_view("http://").size());
  s3_->stop_answering();
  Terminal backup(*user_, {"backup-now"});
  ASSERT_TRUE(backup.wait_for("Storage at " + host + " isn't answering (nothing since ", 180s))
      << backup.screen();
  backup.type("\x03");
  // A generous bound: storage answers only once the test lets it.
  const bool ended = backup.wait_for("Error: stopped\r\n", 60s);
  s3_->answer_again();
  EXPECT_TRUE(ended) << backup.screen();
  EXPECT_EQ(backup.finish(), 128 + SIGINT) << backup.screen();
  RunResult again = run_with_input(*user_, {"backup-now"}, "");
  EXPECT_EQ(again.status, 0) << again.err;
}

// With the agent running, a lookup waits on the agent while the agent waits
// on storage: the terminal hears it in the same words, once, and Ctrl-C
// still stops the command at once.
TEST_F(InS3, ACommandWaitingOnTheAgentSaysStorageIsntAnswering) {
  const fs::path letter = home() / "letter.txt";
  written(letter, 300'000);
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const std::string host = s3_->endpoint().substr(std::string_view("http://").size());
  const std::vector<std::string> lookups[] = {{"snapshots"}, {"why", letter.string()}};
  for (const std::vector<std::string>& args : lookups) {
    SCOPED_TRACE(args.front());
    s3_->stop_answering();
    Terminal lookup(*user_, args);
    ASSERT_TRUE(lookup.wait_for("Storage at " + host + " isn't answering (nothing since ", 180s))
        << lookup.screen() << log();
    EXPECT_TRUE(lookup.wait_for(". Ferrolune keeps waiting for it; press Ctrl-C to stop.\r\n"))
        << lookup.screen();
    lookup.type("\x03");
    EXPECT_EQ(lookup.finish(), 128 + SIGINT) << lookup.screen();
    EXPECT_NE(lookup.screen().find("Error: stopped"), std::string::npos) << lookup.screen();
    EXPECT_EQ(count_of(lookup.screen(), "isn't answering"), 1u) << lookup.screen();
    s3_->answer_again();
    // The next lookup meets a stall of its own, not the end of this one.
    ASSERT_TRUE(status_until([](const json::Value& s) { return !waits_on_storage(s); }, 180s))
        << *status();
  }
  stop(agent);
}

// A check through the agent stopped while storage hangs: once the agent's
// check has let go of its calls, nothing waits on storage, so the status
// says nothing of it, whether storage answers yet or not.
TEST_F(InS3, AStoppedCheckLeavesNoStallBehind) {
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();
  const std::string host = s3_->endpoint().substr(std::string_view("http://").size());
  s3_->stop_answering();
  Terminal check(*user_, {"check"});
  ASSERT_TRUE(check.wait_for("Storage at " + host + " isn't answering (nothing since ", 180s))
      << check.screen() << log();
  check.type("\x03");
  EXPECT_EQ(check.finish(), 128 + SIGINT) << check.screen();
  ASSERT_TRUE(status_until([](const json::Value& s) { return s.value("state", "") == "idle"; }))
      << *status();
  const json::Value after = *status();
  s3_->answer_again();
  EXPECT_FALSE(waits_on_storage(after)) << after;
  EXPECT_FALSE(waits_on_storage(*status())) << *status();
  stop(agent);
}

using BackupNowReplies = Computer;

TEST_F(BackupNowReplies, TheLastFailureIsSaidBesideTheAnswerAndJsonIsOneObject) {
  const std::string background =
      "Backing up in the background. `ferrolune status` shows progress.\n";
  const ReplyCase cases[] = {
      {{"backup-now"},
       R"({"hold":null,"last_error":"Storage refused this computer's keys.","ok":true})",
       R"({"cmd":"run","full":false})", 0,
       background + "The last backup failed. Storage refused this computer's keys.\n", ""},
      {{"backup-now"}, R"({"hold":{"note":"Paused."},"last_error":"Gone.","ok":true})",
       R"({"cmd":"run","full":false})", 0, "Paused.\nThe last backup failed. Gone.\n", ""},
      {{"backup-now", "--json"}, R"({"hold":null,"ok":true})", R"({"cmd":"run","full":false})", 0,
       R"({"full":false,"hold":null,"in_background":true,"last_error":null})"
       "\n",
       ""},
      {{"backup-now", "--json", "--full"},
       R"({"hold":{"note":"Paused.","reason":"paused","until":null},"last_error":"Gone.",)"
       R"("ok":true})",
       R"({"cmd":"run","full":true})", 0,
       R"({"full":true,"hold":{"note":"Paused.","reason":"paused","until":null},)"
       R"("in_background":true,"last_error":"Gone."})"
       "\n",
       ""},
  };
  for (const ReplyCase& c : cases) expect_reply_case(*user_, c);
}

}  // namespace
}  // namespace ferrolune::testing
