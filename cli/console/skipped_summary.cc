#include "cli/console/skipped_summary.h"

#include <fmt/format.h>

#include "cli/console/console.h"

namespace ferrolune::main {

std::string skipped_summary_line(const std::optional<records::SkippedSummary>& summary,
                                 uint64_t now) {
  if (!summary || !summary->files || !summary->bytes) return {};
  const std::string when =
      summary->as_of ? "as of " + ago_at(*summary->as_of, now) : "not counted yet";
  // "folders" stays plural for a single folder too.
  return fmt::format("Skipped {} folders and {}, {}, {}.\n", summary->folders.value_or(0),
                     files_text(*summary->files), format_size(*summary->bytes), when);
}

}  // namespace ferrolune::main
