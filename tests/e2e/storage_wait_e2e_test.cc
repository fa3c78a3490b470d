// Storage that stops answering in the middle of a pass, as a throwaway user
// with the real agent backing up to s3rver: once the pass has waited on it
// long enough with nothing moving, `status` and `status --json` say which
// storage isn't answering and since when, and the log says it once; when it
// answers again the pass finishes and the note goes by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/json/json_reader.h"
#include "tests/e2e/agent_in_s3.h"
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

}  // namespace
}  // namespace ferrolune::testing
