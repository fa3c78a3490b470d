// What the front end makes of the agent's reply: a text `error` is the whole
// failure; anything else is the reply itself, however it is shaped.
#include "cli/ask.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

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

}  // namespace
}  // namespace ferrolune
