#include "agent/shared/footprint.h"

#include "core/json/json_record.h"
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
