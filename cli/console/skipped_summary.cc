/*
 * Builds the sentence from optional counts, checking them first and returning an empty string when
 * there is nothing to tell.
 */
#include "cli/console/skipped_summary.h"

#include <fmt/format.h>

#include "base/plural.h"
#include "cli/console/console.h"

namespace ferrolune::main {

std::string skipped_summary_line(const std::optional<records::SkippedSummary>& summary,
                                 uint64_t now) {
  // Files and bytes are dereferenced below, so both must be present; an absent folder count is
  // read as 0.
  if (!summary || !summary->files || !summary->bytes) return {};
  // Nothing left out is nothing to say.
  if (summary->folders.value_or(0) == 0 && *summary->files == 0) return {};
  // With as_of 7200 seconds before now, this gives "as of 2 hours ago".
  const std::string when =
      summary->as_of ? "as of " + ago_at(*summary->as_of, now) : "not counted yet";
  return fmt::format("Skipped {} and {}, {}, {}.\n",
                     plural::count(summary->folders.value_or(0), "folder", "folders"),
                     files_text(*summary->files), format_size(*summary->bytes), when);
}

}  // namespace ferrolune::main
