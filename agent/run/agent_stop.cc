/*
 * Adapts the shared agent state to what a stop asks of it: one call tells the backup and any
 * restore to end, the other tells whether restoring still goes on.
 */
#include "agent/run/agent_stop.h"

#include <utility>

namespace ferrolune::daemon {
namespace {

class AgentStop final : public StopTarget {
 public:
  explicit AgentStop(std::shared_ptr<AgentState> state) : state_(std::move(state)) {}

  void stop_jobs() override {
    state_->backup_control->stop();
    if (auto restore = state_->restore_control.copy()) restore->stop();
    state_->progress.let_go_of_view();
  }

  bool restores_running() override {
    bool active = state_->restore.read([](const records::RestoreStatus& r) { return r.active; });
    // Either kind is enough: with no active restore but one file restore counted, this is still
    // true.
    return active || state_->file_restores.load() != 0;
  }

 private:
  std::shared_ptr<AgentState> state_;
};

}  // namespace

std::shared_ptr<StopTarget> stop_target_of(std::shared_ptr<AgentState> state) {
  return std::make_shared<AgentStop>(std::move(state));
}

}  // namespace ferrolune::daemon
