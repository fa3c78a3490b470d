/*
 * Adds up what the state folder holds and prints it as a table or as JSON. The rows are gathered
 * and summed into one JSON value, and both forms of output are made from that value, so their
 * figures agree.
 */
#include "cli/footprint.h"

#include <cstdio>

#include <fmt/format.h>

#include "cli/console.h"
#include "cli/output.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "core/records/replies.h"
#include "core/repo/footprint.h"
#include "platform/folders.h"

namespace ferrolune::daemon {

namespace {

// The rows of the state folder; none where there is no home folder or no
// state folder to list, since nothing is kept there (the two rows the
// folder always has would only be empty).
std::vector<repo::Held> rows_of(const config::Home& home) {
  Result<std::filesystem::path> folder = config::app_support_dir(home);
  if (!folder || !platform::list_names(*folder)) return {};
  return repo::footprint(*folder);
}

}  // namespace

Result<json::Value> footprint(const config::Home& home) {
  std::vector<repo::Held> rows = rows_of(home);
  uint64_t total = 0, reclaimable = 0;
  for (const repo::Held& row : rows) {
    // The total includes the reclaimable bytes: a reclaimable row of 300 and another of 700 give a
    // total of 1000, of which 300 are reclaimable.
    total += row.bytes;
    if (row.reclaimable) reclaimable += row.bytes;
  }
  json::Value value = json::Value::object();
  value["items"] = FL_TRY(json::serialize_value(rows));
  value["reclaimable_bytes"] = reclaimable;
  value["total_bytes"] = total;
  return value;
}

}  // namespace ferrolune::daemon

namespace ferrolune::main {
namespace {

// Each test guards the next, so a missing key, or a value that isn't an unsigned number, reads as
// 0 instead of failing.
uint64_t bytes_of(const json::Value& v, const char* key) {
  return v.is_object() && v.contains(key) && v[key].is_number_unsigned() ? v[key].get<uint64_t>()
                                                                         : 0;
}
std::string text_of(const json::Value& v, const char* key) {
  return v.is_object() && v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : "";
}

}  // namespace

std::string footprint_text(const json::Value& footprint) {
  std::string out;
  if (footprint.is_object() && footprint.contains("items") && footprint["items"].is_array()) {
    for (const json::Value& item : footprint["items"]) {
      out += fmt::format("{:>10}  {}: {}\n", format_size(bytes_of(item, "bytes")),
                         text_of(item, "name"), text_of(item, "what"));
    }
  }
  // The total is read from the value, not summed again from the rows printed above.
  out += fmt::format("{:>10}  Total\n", format_size(bytes_of(footprint, "total_bytes")));
  return out;
}

Result<void> footprint_command(bool json) {
  json::Value value = FL_TRY(daemon::footprint());
  // The text form already ends in a newline; the JSON needs one added.
  cli::print(json ? json::write_compact(value) + "\n" : footprint_text(value));
  return {};
}

}  // namespace ferrolune::main
