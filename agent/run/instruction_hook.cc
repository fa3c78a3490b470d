/*
 * Hands each envelope from the store to on_instruction, on a detached thread or, failing that, on
 * the calling one; once the state is gone, envelopes are dropped.
 */
#include "agent/run/instruction_hook.h"

#include <string>
#include <utility>

#include "agent/commands/instructions.h"
#include "agent/run/threads.h"

namespace ferrolune::daemon {

void listen_for_instructions(const std::shared_ptr<AgentState>& state) {
  std::weak_ptr<AgentState> weak = state;
  state->repo->store()->on_instruction([weak](std::string envelope) {
    std::shared_ptr<AgentState> held = weak.lock();
    if (!held) return;
    // Copied before `held` moves into the body, since the spawn still needs it.
    std::shared_ptr<logs::Logs> logs = held->logs;
    auto body = [held = std::move(held), envelope = std::move(envelope)] {
      on_instruction(*held, envelope);
    };
    // Without a thread to spare it is handled here rather than lost.
    if (!spawn_detached("instruction", body, std::move(logs))) body();
  });
}

}  // namespace ferrolune::daemon
