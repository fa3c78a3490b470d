#include "cli/entry.h"

#include <cstdio>
#include <string>

#include "cli/failure.h"
#include "core/repo/hooks.h"

namespace ferrolune::cli {
namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

void print_usage(std::FILE* to) {
  std::fprintf(to,
               "%s\n\nUsage: %s <COMMAND>\n\nOptions:\n  -h, --help     Print help\n"
               "  -V, --version  Print version\n",
               kAbout.data(), kName.data());
}

}  // namespace

int run(std::span<char* const> args) {
  if (auto refused = hooks::refuse_any(); !refused) {
    std::fputs(render_failure(refused.error()).c_str(), stderr);
    return kFailed;
  }
  if (args.size() < 2) {
    print_usage(stderr);
    return kUsage;
  }
  std::string_view first = args[1];
  if (first == "-V" || first == "--version") {
    std::printf("%s %s\n", kName.data(), kVersion.data());
    return 0;
  }
  if (first == "-h" || first == "--help") {
    print_usage(stdout);
    return 0;
  }
  std::fprintf(stderr,
               "error: unrecognized subcommand '%s'\n\nUsage: %s <COMMAND>\n\nFor more "
               "information, try '--help'.\n",
               args[1], kName.data());
  return kUsage;
}

}  // namespace ferrolune::cli
