/*
 * Words a failure as text for a person or as a JSON line for a program. Both look first for a
 * `Told` at the root, whose text replaces the usual wording.
 */
#include "cli/entry/failure.h"

#include "agent/commands/reply.h"
#include "base/error_kinds.h"
#include "cli/console/told.h"

namespace ferrolune::cli {

std::string render_failure(const Error& failure) {
  if (const auto* told = failure.root_as<main::Told>()) return told->said;
  const Error e = as_shown(failure);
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
  if (const auto* told = e.root_as<main::Told>()) {
    std::string words = told->said;
    // Only the last newline goes; those between the lines of a longer text stay.
    if (words.ends_with('\n')) words.pop_back();
    return daemon::reply_line(daemon::error_reply(std::move(words)));
  }
  return daemon::reply_line(daemon::failure_reply(e));
}

}  // namespace ferrolune::cli
