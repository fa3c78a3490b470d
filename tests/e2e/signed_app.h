// The desktop app's stand-in beside a throwaway user's home: the test app,
// in a bundle signed with the test maker's key, which runs the front end
// as its child, so that the app-only commands pass their gate without a
// terminal. Tests that use it define FERROLUNE_TEST_APP and link the test
// bundle support.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/front_end.h"
#include "tests/update/test_bundle.h"
#include "update/codesign.h"

namespace ferrolune::testing {

class SignedApp {
 public:
  explicit SignedApp(const ThrowawayUser& user)
      : user_(user), bundle_(user.home().parent_path() / "Ferrolune.app") {
    make_app(bundle_, FERROLUNE_TEST_APP, binary_for(user));
    std::filesystem::permissions(user.home().parent_path(), std::filesystem::perms(0755));
  }
  // The bundle's own executable, as the app starts the agent.
  std::filesystem::path agent() const { return bundle_ / codesign::kAgentExecutable; }
  // The front end with `args`, as the app's child, with `input` on standard input.
  RunResult run(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {(bundle_ / codesign::kAppExecutable).string(),
                               (bundle_ / codesign::kAgentExecutable).string()});
    return run_argv_with_input(user_, args, input);
  }

 private:
  const ThrowawayUser& user_;
  std::filesystem::path bundle_;
};

}  // namespace ferrolune::testing
