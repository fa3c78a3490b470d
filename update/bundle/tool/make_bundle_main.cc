// ferrolune-bundle: makes Ferrolune.app around a ferrolune executable and
// signs it, so that a person, the tests and the benchmarks can install one.
//
//   ferrolune-bundle --agent <ferrolune> --out <.../Ferrolune.app>
//                    [--version <text>] [--app <main executable>]
//                    [--seed <64 hex digits>] [--team <team identifier>]
//
// The seed and team default to the test maker's, which a default build
// trusts; the version defaults to the build's own.
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <string>

#include "update/bundle/bundle_maker.h"

namespace {

constexpr const char* kUsage =
    "usage: ferrolune-bundle --agent <ferrolune> --out <Ferrolune.app> [--version <text>]\n"
    "                        [--app <main executable>] [--seed <hex>] [--team <team>]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ferrolune;
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    if (!name.starts_with("--") || i + 1 >= argc) return usage();
    options[name.substr(2)] = argv[i + 1];
  }
  for (const auto& [name, value] : options) {
    if (name != "agent" && name != "out" && name != "version" && name != "app" && name != "seed" &&
        name != "team") {
      return usage();
    }
  }
  if (!options.contains("agent") || !options.contains("out")) return usage();

  bundle::Contents contents{.agent = options["agent"],
                            .app = std::nullopt,
                            .version = options.contains("version") ? options["version"]
                                                                   : FERROLUNE_VERSION,
                            .update_key = std::nullopt};
  if (options.contains("app")) contents.app = options["app"];
  bundle::Signer signer;
  if (options.contains("seed")) signer.seed = options["seed"];
  if (options.contains("team")) signer.team = options["team"];

  auto made = bundle::make(options["out"], contents, signer);
  if (!made) {
    fmt::print(stderr, "Error: {}\n", made.error().full());
    return 1;
  }
  fmt::print("Made {} (version {}).\n", options["out"], contents.version);
  return 0;
}
