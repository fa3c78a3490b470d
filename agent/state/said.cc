#include "agent/state/said.h"

#include "agent/shared/failure_words.h"
#include "base/error_kinds.h"

namespace ferrolune::daemon {

config::Config opened_settings(const AgentState& state) {
  config::Config settings;
  settings.store = state.opened_store;
  return settings;
}

Error said_by_agent(const AgentState& state, const Error& failure) {
  return told_in_words({.error = failure, .settings = opened_settings(state), .home = state.home,
                        .retried = false, .saving = false});
}

std::string said_text(const AgentState& state, const Error& failure) {
  return as_shown(said_by_agent(state, failure)).full();
}

}  // namespace ferrolune::daemon
