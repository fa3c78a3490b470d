#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "cli/entry/entry.h"

namespace ferrolune::cli {
namespace {

// Anything thrown is a failure on standard error, and on standard output
// too when the command line asked for JSON.
TEST(Catching, AnythingThrownIsAFailureOnStandardError) {
  struct Case {
    const char* name;
    std::function<int()> body;
    bool json;
    int status;
    std::string printed;
    std::string out;  // standard output: the failure as JSON when asked for
  };
  const Case cases[] = {
      {"status_passes", [] { return 2; }, true, 2, "", ""},
      {"exception", [] -> int { throw std::runtime_error("boom"); }, false, 1,
       "Error: Ferrolune failed unexpectedly: boom\n", ""},
      {"not_an_exception", [] -> int { throw 7; }, false, 1,
       "Error: Ferrolune failed unexpectedly\n", ""},
      {"exception_as_json", [] -> int { throw std::runtime_error("boom"); }, true, 1,
       "Error: Ferrolune failed unexpectedly: boom\n",
       "{\"error\":\"Ferrolune failed unexpectedly: boom\"}\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    int status = catching(c.body, c.json);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

}  // namespace
}  // namespace ferrolune::cli
