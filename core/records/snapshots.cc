#include "core/records/snapshots.h"

namespace ferrolune::repo {

Result<std::vector<Snapshot>> snapshots_from_reply(json::Value reply) {
  json::Value records;  // null unless the reply holds the key
  if (reply.is_object()) {
    auto it = reply.find("records");
    if (it != reply.end()) records = std::move(*it);
  }
  return json::deserialize_value<std::vector<Snapshot>>(std::move(records));
}

}  // namespace ferrolune::repo
