#include "core/records/snapshots.h"

namespace ferrolune::records {

Result<std::vector<repo::Snapshot>> snapshots_from_reply(json::Value reply) {
  json::Value listed;  // null unless the reply holds the key
  if (reply.is_object()) {
    auto it = reply.find("records");
    if (it != reply.end()) listed = std::move(*it);
  }
  return json::deserialize_value<std::vector<repo::Snapshot>>(std::move(listed));
}

}  // namespace ferrolune::records
