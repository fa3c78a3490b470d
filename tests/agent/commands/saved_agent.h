// A running agent's dispatch table over a backup whose snapshots are saved
// by hand (tests/core/restore/saved_tree.h), so that what the browse and
// restore commands answer can be held against known trees; a socket pair
// stands for the asker's connection.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "agent/commands/agent_commands.h"
#include "agent/commands/reply.h"
#include "agent/run/restore_thread.h"
#include "agent/state/agent_state.h"
#include "core/json/json_reader.h"
#include "tests/core/restore/saved_tree.h"
#include "tests/support/memory_anchor.h"

namespace ferrolune::daemon::testing {

class SavedAgent : public restore::testing::SavedBackup {
 protected:
  SavedAgent() {
    AgentParts parts;
    parts.repo = repo;
    parts.backup_control = std::make_shared<control::Control>();
    parts.logs = std::make_shared<logs::Logs>(logs::folder_in(state), logs::Redactor::of(keys));
    parts.notifier = std::make_shared<platform::RecordingNotifier>();
    parts.anchor = std::make_shared<ferrolune::testing::MemoryAnchor>();
    parts.home = dir / "home";
    parts.version = "9.9.9";
    parts.restore_threads = restore_threads();
    agent = make_agent_state(std::move(parts));
    route_agent_commands(dispatcher, agent);
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours = fds[0];
    theirs = fds[1];
  }
  ~SavedAgent() override {
    ::close(ours);
    if (theirs >= 0) ::close(theirs);
  }

  // The reply to `request` as the connection's thread would give it.
  json::Value answer(const json::Value& request) const {
    std::string line = reply_line(request);
    line.pop_back();
    return dispatcher.answer(line, false, ours);
  }
  // The asker hangs up; with `unread`, a reply of ours is still waiting
  // for it, so the connection is reset rather than ended.
  void hang_up(bool unread = false) {
    if (unread) {
      EXPECT_EQ(::write(ours, "{}\n", 3), 3);
    }
    ::close(theirs);
    theirs = -1;
  }

  std::shared_ptr<AgentState> agent;
  Dispatcher dispatcher;
  int ours = -1;    // the agent's end
  int theirs = -1;  // the asker's end
};

}  // namespace ferrolune::daemon::testing
