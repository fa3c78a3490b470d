#include "cli/console/skipped_summary.h"

#include <fmt/format.h>

#include "cli/console/console.h"
#include "core/json/json_members.h"

namespace ferrolune::main {

std::string skipped_summary_line(const json::Value* summary, uint64_t now) {
  if (summary == nullptr) return {};
  std::optional<uint64_t> files = json::unsigned_member(*summary, "files");
  std::optional<uint64_t> bytes = json::unsigned_member(*summary, "bytes");
  if (!files || !bytes) return {};
  const uint64_t folders = json::unsigned_member(*summary, "folders").value_or(0);
  std::optional<uint64_t> as_of = json::unsigned_member(*summary, "as_of");
  const std::string when = as_of ? "as of " + ago_at(*as_of, now) : "not counted yet";
  // "folders" stays plural for a single folder too.
  return fmt::format("Skipped {} folders and {}, {}, {}.\n", folders, files_text(*files),
                     format_size(*bytes), when);
}

}  // namespace ferrolune::main
