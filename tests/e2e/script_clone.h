// The project's scripts as a newcomer runs them, at a pseudo-terminal as a
// throwaway user: a copy of the clone's scripts beside a release folder that
// already holds the binary under test, so that nothing is built. `cmake` and
// `npm` on the PATH are stand-ins that note how they were called; the
// `cmake` one answers a build as ninja does: the globs checked, then the
// lines of `built()` when a test wrote some, else that there was nothing to
// do, so that a test sees what of that reaches the person. Test code.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/computer.h"
#include "tests/e2e/home_files.h"

namespace ferrolune::testing {


class ScriptClone : public Computer {
 protected:
  void SetUp() override {
    Computer::SetUp();
    if (!user_) return;
    clone_ = home().parent_path() / "clone";
    fs::create_directories(clone_ / "scripts");
    for (const char* script : {"run", "setup", "common.sh", "make-bundle", "install"}) {
      fs::copy_file(source() / "scripts" / script, clone_ / "scripts" / script);
    }
    fs::create_directories(clone_ / "agent/run");
    fs::copy_file(source() / kUnit, clone_ / kUnit);
    fs::create_directories(release() / "cli");
    link_or_copy(binary_for(*user_), release() / "cli/ferrolune");
    fs::create_directories(clone_ / "stand-in");
    std::ofstream(clone_ / "stand-in/cmake")
        << "#!/bin/sh\necho \"$*\" >>" << calls().string() << "\n"
        << "[ \"$1\" = --build ] || exit 0\n"
        << "echo '[0/2] Re-checking globbed directories...'\n"
        << "if [ -f " << built().string() << " ]; then cat " << built().string() << "\n"
        << "else echo 'ninja: no work to do.'; fi\n";
    fs::permissions(clone_ / "stand-in/cmake", fs::perms(0755));
    std::ofstream(clone_ / "stand-in/npm")
        << "#!/bin/sh\necho \"$*\" >>" << npm_calls().string() << "\nmkdir -p node_modules\n";
    fs::permissions(clone_ / "stand-in/npm", fs::perms(0755));
    fs::create_directories(clone_ / "tests/tools");
    fs::copy_file(source() / "tests/tools/package-lock.json",
                  clone_ / "tests/tools/package-lock.json");
    for (const auto& entry : fs::recursive_directory_iterator(clone_)) {
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
    }
    fs::permissions(clone_, fs::perms(0755));
    // The build folder is the person's, as in a clone of their own: the
    // install writes its log there.
    for (const auto& entry : fs::recursive_directory_iterator(clone_ / "build")) {
      (void)!::lchown(entry.path().c_str(), user_->uid(), user_->gid());
    }
    (void)!::lchown((clone_ / "build").c_str(), user_->uid(), user_->gid());
  }
  static fs::path source() { return FERROLUNE_SOURCE_DIR; }
  fs::path release() const { return clone_ / "build/release"; }
  fs::path calls() const { return home() / "cmake-calls"; }
  fs::path npm_calls() const { return home() / "npm-calls"; }
  // What the build says when there is something to build.
  fs::path built() const { return home() / "built"; }
  std::map<std::string, std::string> env() const {
    auto env = user_->base_env();
    env["PATH"] = (clone_ / "stand-in").string() + ":" + env["PATH"];
    return env;
  }
  std::vector<std::string> script(std::vector<std::string> args,
                                  const std::string& name = "run") const {
    args.insert(args.begin(), (clone_ / "scripts" / name).string());
    return args;
  }
  static constexpr const char* kUnit = "agent/run/com.ferrolune.agent.service";
  fs::path clone_;
};

}  // namespace ferrolune::testing
