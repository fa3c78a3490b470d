#include "agent/shared/footprint.h"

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

records::Footprint footprint(const config::Home& home) {
  records::Footprint out;
  out.items = rows_of(home);
  for (const repo::Held& row : out.items) {
    out.total_bytes += row.bytes;
    if (row.reclaimable) out.reclaimable_bytes += row.bytes;
  }
  return out;
}

}  // namespace ferrolune::daemon
