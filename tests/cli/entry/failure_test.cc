#include "cli/entry/failure.h"

#include <gtest/gtest.h>

#include "base/error_kinds.h"
#include "cli/console/told.h"

namespace ferrolune::cli {
namespace {

// On standard error for a person; for a program that asked for JSON, one
// object on one line, the causes on the line of the message.
TEST(RenderFailure, MessageAndCauses) {
  struct Case {
    const char* name;
    Error error;
    const char* printed;
    const char* json;
  };
  Case cases[] = {
      {"no_causes", Error::text("there's no backup key on this computer"),
       "Error: there's no backup key on this computer\n",
       "{\"error\":\"there's no backup key on this computer\"}\n"},
      {"one_cause", Error::text("disk full").context("saving"),
       "Error: saving\n\nCaused by:\n    disk full\n", "{\"error\":\"saving: disk full\"}\n"},
      {"two_causes", Error::text("root").caused_by(Error::text("deep")).context("outer"),
       "Error: outer\n\nCaused by:\n    0: root\n    1: deep\n",
       "{\"error\":\"outer: root: deep\"}\n"},
      {"three_causes",
       Error::text("root").caused_by(Error::text("deep")).context("middle").context("outer"),
       "Error: outer\n\nCaused by:\n    0: middle\n    1: root\n    2: deep\n",
       "{\"error\":\"outer: middle: root: deep\"}\n"},
      // Said in full by the command: as it is, its causes kept for the exit
      // status only.
      {"told", Error::of(main::Told{"Stopped with 1 of 2 files restored whole.\n"})
                   .caused_by(Error::of(control::Stopped{})),
       "Stopped with 1 of 2 files restored whole.\n",
       "{\"error\":\"Stopped with 1 of 2 files restored whole.\"}\n"},
      {"quotes_and_lines", Error::text("a \"name\"\nsecond line"),
       "Error: a \"name\"\nsecond line\n", "{\"error\":\"a \\\"name\\\"\\nsecond line\"}\n"},
      // Put into words: what lies beneath the words isn't shown; a context
      // put around them is.
      {"in_words",
       Error::of(InWords{"Storage at h:9 can't be reached."})
           .caused_by(Error::text("connection refused").context("listing index/")),
       "Error: Storage at h:9 can't be reached.\n",
       "{\"error\":\"Storage at h:9 can't be reached.\"}\n"},
      {"in_words_in_context",
       Error::of(InWords{"Storage at h:9 can't be reached."})
           .caused_by(Error::text("connection refused"))
           .context("restoring"),
       "Error: restoring\n\nCaused by:\n    Storage at h:9 can't be reached.\n",
       "{\"error\":\"restoring: Storage at h:9 can't be reached.\"}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_failure(c.error), c.printed) << c.name;
    EXPECT_EQ(failure_json(c.error), c.json) << c.name;
  }
}

TEST(RenderFailure, ElevenCausesKeepTheirColumn) {
  Error e = Error::text("c10");
  for (int i = 9; i >= 0; --i) e.context("c" + std::to_string(i));
  e.context("top");
  std::string out = render_failure(e);
  EXPECT_NE(out.find("\n    0: c0\n"), std::string::npos);
  EXPECT_NE(out.find("\n   10: c10\n"), std::string::npos);
}

}  // namespace
}  // namespace ferrolune::cli
