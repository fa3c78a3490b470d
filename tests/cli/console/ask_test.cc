// What the front end makes of the agent's reply: a text `error` is the whole
// failure; anything else is read as the command's reply record. And the
// one way the commands fall back to doing the work here: only when no agent
// answers at all.
#include "cli/console/ask.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "tests/support/socket_peer.h"
#include "tests/support/temp_dir.h"

namespace ferrolune {
namespace {

TEST(ReplyOutcome, AnErrorTextIsTheWholeFailure) {
  struct Case {
    std::string reply;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"{\"error\":\"which file?\"}", "which file?"},
      {"{\"error\":5}", std::nullopt},
      {"[\"error\"]", std::nullopt},
  };
  for (const Case& c : cases) {
    auto reply = json::parse(c.reply);
    ASSERT_TRUE(reply) << c.reply;
    auto outcome = main::reply_outcome(std::move(*reply));
    if (c.failure) {
      ASSERT_FALSE(outcome) << c.reply;
      EXPECT_EQ(outcome.error().full(), *c.failure);
    } else {
      ASSERT_TRUE(outcome) << c.reply;
      ASSERT_TRUE(*outcome);
      EXPECT_EQ(json::write_compact(**outcome), c.reply);
    }
  }
  // No agent is no failure.
  auto none = main::reply_outcome(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(AskOrHere, TheWorkIsDoneHereOnlyWhenNoAgentAnswers) {
  struct Case {
    std::string name;
    std::optional<std::string> reply;  // none: no agent at all
    std::optional<uint64_t> value;     // none: a failure
    std::string failure;               // its text; empty: the reader's own
    bool here;
  };
  const Case cases[] = {
      {"no agent", std::nullopt, 3u, "", true},
      {"an answer", "{\"snapshots\":7}\n", 7u, "", false},
      {"the agent's error", "{\"error\":\"busy\"}\n", std::nullopt, "busy", false},
      {"an answer the reader refuses", "[7]\n", std::nullopt, "", false},
      {"an agent that hangs up", "{\"n\":", std::nullopt, std::string(daemon::kLostAgent),
       false},
  };
  for (const Case& c : cases) {
    testing::TempDir home("fl-ask-or-here");
    const std::filesystem::path socket = config::socket_path(home.path()).value();
    std::filesystem::create_directories(socket.parent_path());
    std::optional<testing::Peer> peer;
    if (c.reply) peer.emplace(socket, [&](int fd) { testing::send_text(fd, *c.reply); });
    bool here = false;
    Result<records::TrustReply> outcome = main::ask_or_here<records::Cmd::Trust>(
        {},
        [&]() -> Result<records::TrustReply> {
          here = true;
          return records::TrustReply{3u};
        },
        home.path());
    peer.reset();
    EXPECT_EQ(here, c.here) << c.name;
    ASSERT_EQ(outcome.has_value(), c.value.has_value()) << c.name;
    if (c.value) {
      EXPECT_EQ(outcome->snapshots, *c.value) << c.name;
    } else if (!c.failure.empty()) {
      EXPECT_EQ(outcome.error().message(), c.failure) << c.name;
    }
  }
}

// The 5-second ask of the commands that look or nudge (pause, backup-now,
// doctor): the agent's error is the failure, a reply of another shape is an
// empty record, and an agent that hangs up is no agent. What `status` and
// `resume` take, which never fail on an answer, keeps the reply as sent.
TEST(AskBriefly, TheAgentsErrorFailsAndAnyOtherShapeShowsAsEmpty) {
  struct Case {
    std::string name;
    std::optional<std::string> reply;     // none: no agent at all
    bool answered;                        // ask_to_show gives an answer
    std::optional<uint64_t> paused_until;  // as read
    std::string failure;                  // ask_briefly's; empty: none
  };
  const Case cases[] = {
      {"no agent", std::nullopt, false, std::nullopt, ""},
      {"an answer", "{\"paused_until\":7}\n", true, 7u, ""},
      {"the agent's error", "{\"error\":\"busy\"}\n", true, std::nullopt, "busy"},
      {"an answer of another shape", "[7]\n", true, std::nullopt, ""},
      {"an agent that hangs up", "{\"n\":", false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    testing::TempDir home("fl-ask-briefly");
    const std::filesystem::path socket = config::socket_path(home.path()).value();
    std::filesystem::create_directories(socket.parent_path());
    auto ask_once = [&](auto ask) {
      std::optional<testing::Peer> peer;
      if (c.reply) peer.emplace(socket, [&](int fd) { testing::send_text(fd, *c.reply); });
      return ask();
    };
    auto brief = ask_once([&] { return main::ask_briefly<records::Cmd::Pause>({5}, home.path()); });
    if (!c.failure.empty()) {
      ASSERT_FALSE(brief) << c.name;
      EXPECT_EQ(brief.error().full(), c.failure) << c.name;
    } else {
      ASSERT_TRUE(brief) << c.name << ": " << brief.error().full();
      ASSERT_EQ(brief->has_value(), c.answered) << c.name;
      if (*brief) {
        EXPECT_EQ((*brief)->paused_until, c.paused_until) << c.name;
      }
    }
    auto shown = ask_once([&] { return main::ask_to_show<records::Cmd::Pause>({5}, home.path()); });
    ASSERT_EQ(shown.has_value(), c.answered) << c.name;
    if (!shown) continue;
    EXPECT_EQ(json::write_compact(shown->sent) + "\n", *c.reply) << c.name;
    EXPECT_EQ(shown->read.paused_until, c.paused_until) << c.name;
  }
}

}  // namespace
}  // namespace ferrolune
