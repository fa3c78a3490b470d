// The settings file as a person edits it while the agent runs: once an edit
// changes the settings in use (a folder added to `sources`, a rule taken
// off: anything that widens what's protected goes into use at once), the
// worker is woken, so that its next turn loads them, watches the new
// folders and takes them in with a pass, as soon as any change would be.
// Edits that only wait for acceptance leave the settings in use as they
// were, and wake nothing.
//
// The folder that holds config.json is watched with inotify for the file
// being written or put in place (an editor's rename), on a thread of its
// own; the change watcher never looks into that folder.
//
// Thread-safety: the handler runs on the watch's thread alone; dropping the
// watch stops it.
#pragma once

#include <memory>

#include "agent/state/agent_state.h"
#include "base/error.h"
#include "core/records/settings.h"
#include "platform/fd.h"
#include "platform/poll_thread.h"

namespace ferrolune::daemon {

struct SettingsWatch {
  platform::Fd inotify;
  std::unique_ptr<platform::PollThread> thread;  // dropped first: it reads `inotify`
};

// Watches the settings file of the state's home, starting from `in_use`,
// the settings the worker starts with.
Result<std::unique_ptr<SettingsWatch>> watch_settings(std::shared_ptr<AgentState> state,
                                                      config::Config in_use);

}  // namespace ferrolune::daemon
