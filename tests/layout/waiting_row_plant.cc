// The commands an agent answers before its backup is open are routed from
// the protocol's table: a row marked as answered then, without its handler,
// does not build. Compiled twice by CTest: as it is (builds), and with
// FERROLUNE_PLANT_WAITING_ROW (must not build), which marks `snapshots` as
// answered while waiting.
#include "agent/commands/waiting_commands.h"

namespace ferrolune::daemon {

constexpr auto kPlantedTable = [] {
  auto table = records::kCommands;
#ifdef FERROLUNE_PLANT_WAITING_ROW
  table[static_cast<size_t>(records::Cmd::Snapshots)].while_waiting = true;
#endif
  return table;
}();

void route_planted(Dispatcher& dispatcher, const std::shared_ptr<const WaitingContext>& context) {
  route_waiting_commands<kPlantedTable>(dispatcher, context);
}

}  // namespace ferrolune::daemon
