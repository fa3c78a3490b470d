// Signed test bundles of several versions installed in turn at one place,
// as the app installs its updates, around an update state loaded as the
// agent loads it. The program in each bundle is a small script whose
// answer to `health` is chosen, and which leaves a mark when it is asked.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/state/logs.h"
#include "tests/update/update_fixture.h"
#include "update/bundle/bundle_maker.h"
#include "update/tree_hash.h"

namespace ferrolune::testing {

class AppVersions : public UpdateFixture {
 public:
  AppVersions() : UpdateFixture("0.0") {}

  // Installs `version` whose `health` ends with `health_status` (or runs
  // `health_body`, when given).
  void install(const std::string& version, int health_status = 0,
               const std::string& health_body = "") {
    const std::filesystem::path script = home().path() / "script";
    std::ofstream(script, std::ios::trunc)
        << "#!/bin/sh\n"
        << "[ \"$1\" = health ] && touch \"" << mark().string() << "\"\n"
        << (health_body.empty() ? "exit " + std::to_string(health_status) : health_body) << "\n";
    ::chmod(script.c_str(), 0755);
    auto made = bundle::make(bundle(), {.agent = script, .app = std::nullopt, .version = version,
                                        .update_key = std::nullopt});
    if (!made) throw std::runtime_error(made.error().full());
  }
  std::filesystem::path mark() const { return home().path() / "health-was-asked"; }
  std::string hash() const {
    auto h = update::tree_hash(bundle());
    return h ? *h : "nothing whole: " + h.error().full();
  }
  std::string log() const {
    std::ifstream in(home().path() / "logs/ferrolune.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  logs::Logs& logs() { return logs_; }

 private:
  logs::Logs logs_{home().path() / "logs", logs::Redactor::of(keys())};
};

}  // namespace ferrolune::testing
