/*
 * Turns a command line into an exit status. The arguments are dispatched inside a catch-all, and
 * standard output is closed only after that, so output that could not be written still counts as a
 * failure. Version and help are the only requests that give 0; a missing or unknown command gives
 * 2.
 */
#include "cli/entry.h"

#include <cstdio>
#include <exception>
#include <string>

#include "base/error_kinds.h"
#include "cli/failure.h"
#include "cli/output.h"
#include "cli/shown.h"
#include "core/repo/hooks.h"

namespace ferrolune::cli {
namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

void print_usage(std::FILE* to) {
  // `%s` reads up to a terminating zero, which a string_view doesn't promise; these views cover
  // whole literals, so `data()` ends in one.
  std::fprintf(to,
               "%s\n\nUsage: %s <COMMAND>\n\nOptions:\n  -h, --help     Print help\n"
               "  -V, --version  Print version\n",
               kAbout.data(), kName.data());
}

int failed(const Error& e) {
  std::fputs(render_failure(e).c_str(), stderr);
  return kFailed;
}

int dispatch(std::span<char* const> args) {
  if (auto refused = hooks::refuse_any(); !refused) return failed(refused.error());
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
  // Whatever was typed, the terminal gets visible characters and one line.
  std::fprintf(stderr,
               "error: unrecognized subcommand '%s'\n\nUsage: %s <COMMAND>\n\nFor more "
               "information, try '--help'.\n",
               shown(first).c_str(), kName.data());
  return kUsage;
}

}  // namespace

int catching(const std::function<int()>& body) {
  // Nothing thrown may end the program unreported, nor as a crash.
  try {
    return body();
  } catch (const std::exception& e) {
    return failed(Error::of(store::Internal{std::string("Ferrolune failed unexpectedly: ") +
                                            e.what()}));
  } catch (...) {
    return failed(Error::of(store::Internal{"Ferrolune failed unexpectedly"}));
  }
}

int run(std::span<char* const> args) {
  hold_standard_descriptors();
  int status = catching([&] { return dispatch(args); });
  if (auto closed = close_standard_output(); !closed) {
    failed(closed.error());
    // Lost output turns a success into 1, but a status that already tells of a mistake is kept: 2
    // stays 2.
    return status == 0 ? kFailed : status;
  }
  return status;
}

}  // namespace ferrolune::cli
