#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cli/entry/entry.h"

namespace ferrolune::cli {
namespace {

TEST(Catching, AnythingThrownIsAFailureOnStandardError) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int status;
    std::string printed;
  };
  const Case cases[] = {
      {"status_passes", [] { return 2; }, 2, ""},
      {"exception", [] -> int { throw std::runtime_error("boom"); }, 1,
       "Error: Ferrolune failed unexpectedly: boom\n"},
      {"not_an_exception", [] -> int { throw 7; }, 1, "Error: Ferrolune failed unexpectedly\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    int status = catching(c.body);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

}  // namespace
}  // namespace ferrolune::cli
