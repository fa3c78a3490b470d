// Routing a command to its handler on the running agent's state:
// `serve<Cmd::X>(dispatcher, state, handler)`, where the handler is
// `Reply(AgentState&, const Request&)` with the row's records (shapes.h), or
// takes the `Asking` too when it treats the app and other programs apart or
// watches the asker, or takes the shared state itself when a thread of its
// own keeps it. A failure a person can put right (storage out of reach or
// refusing the keys, the backup folder away) goes back in the status's
// words.
//
// Thread-safety: as Dispatcher::route.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "agent/commands/dispatch.h"
#include "agent/state/agent_state.h"
#include "agent/state/said.h"
#include "core/records/shapes.h"

namespace ferrolune::daemon {

template <records::Cmd C, class Body>
void serve(Dispatcher& dispatcher, const std::shared_ptr<AgentState>& state, Body body) {
  using Req = records::RequestOf<C>;
  dispatcher.route<C>(
      [state, body](const Req& request, const Asking& asking) -> Result<records::ReplyOf<C>> {
        using Shared = const std::shared_ptr<AgentState>&;
        Result<records::ReplyOf<C>> reply = [&]() -> Result<records::ReplyOf<C>> {
          if constexpr (std::is_invocable_v<Body, Shared, const Req&, const Asking&>) {
            return body(state, request, asking);
          } else if constexpr (std::is_invocable_v<Body, AgentState&, const Req&, const Asking&>) {
            return body(*state, request, asking);
          } else {
            return body(*state, request);
          }
        }();
        if (!reply) return fail(said_by_agent(*state, reply.error()));
        return reply;
      });
}

}  // namespace ferrolune::daemon
