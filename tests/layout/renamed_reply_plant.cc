// Both peers name a reply's fields through the protocol's records: the
// front end reading a field by a name the agent's record no longer has does
// not build. Compiled twice by CTest: as it is (builds), and with
// FERROLUNE_PLANT_RENAMED (must not build).
#include "core/records/shapes.h"

namespace ferrolune::records {

uint64_t last_backup(const ReplyOf<Cmd::Status>& reply) {
#ifdef FERROLUNE_PLANT_RENAMED
  return reply.last_backup.value_or(0);
#else
  return reply.last_success.value_or(0);
#endif
}

std::optional<std::string> network_named(const RequestOf<Cmd::NetworkBlock>& request) {
  return request.name;
}

}  // namespace ferrolune::records
