/*
 * Compares the recorded program with the running one, first as whole records and then as the words
 * a person would read, to choose the note's wording.
 */
#include "agent/state/program_change.h"

#include <fmt/format.h>

#include "update/build_origin.h"

namespace ferrolune::daemon {
namespace {

std::string shown(const records::RunningProgram& program) {
  return "ferrolune " + update::version_with_origin(program.version, program.origin);
}

}  // namespace

std::optional<std::string> program_change_text(const std::optional<records::RunningProgram>& before,
                                               bool ran_before,
                                               const records::RunningProgram& now) {
  if (!before) {
    if (!ran_before) return std::nullopt;
    return fmt::format("Now running {}.", shown(now));
  }
  // Whole records are compared, so a difference that the shown words hide still gets past this
  // line.
  if (*before == now) return std::nullopt;
  // The same words for both: only the content tells them apart.
  if (shown(*before) == shown(now)) {
    return fmt::format("Now running another build of {}.", shown(now));
  }
  return fmt::format("Now running {}, in place of {}.", shown(now), shown(*before));
}

}  // namespace ferrolune::daemon
