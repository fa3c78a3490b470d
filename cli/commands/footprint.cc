/*
 * Works out the footprint in this process and prints it as rows of sizes with a total, or as one
 * line of compact JSON.
 */
#include "cli/commands/footprint.h"

#include <cstdio>

#include <fmt/format.h>

#include "agent/shared/footprint.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"

namespace ferrolune::main {

std::string footprint_text(const records::Footprint& footprint) {
  std::string out;
  for (const records::FootprintItem& item : footprint.items) {
    // Sizes are right-aligned in ten columns, as in the total's row, so they line up; a longer one
    // would push its row out, not be cut.
    out += fmt::format("{:>10}  {}: {}\n", format_size(item.bytes), item.name, item.what);
  }
  out += fmt::format("{:>10}  Total\n", format_size(footprint.total_bytes));
  return out;
}

Result<void> footprint_command(bool json) {
  const records::Footprint footprint = daemon::footprint();
  if (!json) {
    cli::print(footprint_text(footprint));
    return {};
  }
  cli::print(json::write_compact(FL_TRY(json::serialize_value(footprint))) + "\n");
  return {};
}

}  // namespace ferrolune::main
