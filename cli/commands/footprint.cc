#include "cli/commands/footprint.h"

#include <cstdio>

#include <fmt/format.h>

#include "agent/shared/footprint.h"
#include "cli/commands/reply_values.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "core/json/json_writer.h"

namespace ferrolune::main {
namespace {

uint64_t bytes_of(const json::Value& v, const char* key) {
  return v.is_object() && v.contains(key) && v[key].is_number_unsigned() ? v[key].get<uint64_t>()
                                                                         : 0;
}

}  // namespace

std::string footprint_text(const json::Value& footprint) {
  std::string out;
  if (footprint.is_object() && footprint.contains("items") && footprint["items"].is_array()) {
    for (const json::Value& item : footprint["items"]) {
      out += fmt::format("{:>10}  {}: {}\n", format_size(bytes_of(item, "bytes")),
                         text_at(item, "name"), text_at(item, "what"));
    }
  }
  out += fmt::format("{:>10}  Total\n", format_size(bytes_of(footprint, "total_bytes")));
  return out;
}

Result<void> footprint_command(bool json) {
  json::Value value = FL_TRY(daemon::footprint());
  cli::print(json ? json::write_compact(value) + "\n" : footprint_text(value));
  return {};
}

}  // namespace ferrolune::main
