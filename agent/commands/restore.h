// The restore commands of the agent: `restore` starts the one restore that
// runs at a time (into its status, which `restore_status` reads) and may
// wait for it; `restore_file` brings back one path and answers when it is
// done, beside a running `restore`, counted apart so that the agent's stop
// waits for it too; `restore_pause`, `restore_resume` and `restore_cancel`
// act on the running restore's run control, and `restore_status` reads
// the status, with how far each running `restore_file` has got.
//
// A restore's run control is in its slot before the restore counts as
// running, both under the status lock, so a cancel that finds a restore
// running always reaches that restore. The status lock is taken before the
// slot's, never the other way.
//
// An asker that waits and hangs up stops its restore, also while it is
// still choosing what to restore, and in the middle of a call to storage
// (core/control/serving.h), so that nothing is written once storage answers
// again; what it leaves is whole files and the restore's own temporaries,
// never a half-written file under its final name (the restore writes under
// temporary names). An asker that shut only its sending side (a front end
// taking Ctrl-C) still reads the answer: the stop, with what the restore
// left under `stopped` (records::RestoreStopped), as any other stop of a
// restore answers.
//
// Thread-safety: any connection thread; each restore runs on its own thread.
#pragma once

#include <functional>
#include <memory>

#include "agent/commands/dispatch.h"
#include "agent/state/agent_state.h"

namespace ferrolune::daemon {

// Told of every run control a restore command makes, as it makes it: where
// a test sees that a restore was stopped.
using ControlMade = std::function<void(const std::shared_ptr<control::Control>&)>;

Result<records::RestoreStatus> start_restore(const std::shared_ptr<AgentState>& state,
                                            const records::RestoreRequest& request,
                                            const Asking& asking, const ControlMade& made = {});
Result<records::FileRestoreReply> restore_file(const std::shared_ptr<AgentState>& state,
                                              const records::RestoreRequest& request,
                                              const Asking& asking, const ControlMade& made = {});
Result<records::OkReply> restore_pause(AgentState& state, const records::NoKeys& request);
Result<records::OkReply> restore_resume(AgentState& state, const records::NoKeys& request);
Result<records::OkReply> restore_cancel(AgentState& state, const records::NoKeys& request);
// The running restore's status, or how the last one ended.
records::RestoreStatus restore_status(AgentState& state, const records::NoKeys& request);

}  // namespace ferrolune::daemon
