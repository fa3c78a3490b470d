#include "cli/entry/failure.h"

#include "agent/commands/reply.h"
#include "cli/console/told.h"

namespace ferrolune::cli {

std::string render_failure(const Error& e) {
  if (const auto* told = e.root_as<main::Told>()) return told->said;
  std::string out = "Error: " + e.message();
  auto causes = e.causes();
  if (!causes.empty()) {
    out += "\n\nCaused by:";
    if (causes.size() == 1) {
      out += "\n    " + causes[0];
    } else {
      for (size_t i = 0; i < causes.size(); ++i) out += fmt::format("\n{:>5}: {}", i, causes[i]);
    }
  }
  out += "\n";
  return out;
}

std::string failure_json(const Error& e) {
  std::string words = e.full();
  if (const auto* told = e.root_as<main::Told>()) {
    words = told->said;
    if (words.ends_with('\n')) words.pop_back();
  }
  return daemon::reply_line(daemon::error_reply(std::move(words)));
}

}  // namespace ferrolune::cli
