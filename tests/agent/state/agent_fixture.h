// An agent's shared state over a fresh backup in a folder store, with a
// clock that moves only when told, announcements recorded, anchored notes
// kept in memory and the log in the test's folder.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "agent/state/agent_state.h"
#include "core/store/local.h"
#include "tests/support/key_copy.h"
#include "tests/support/memory_anchor.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::daemon::testing {

// A fake clock that lasts as long as the process. Threads the code under
// test starts by itself hold the state, and with it the clock: the size walk
// of a first backup rests for real as long as the clock says it worked, so a
// clock moved on by an hour while it walked keeps it asleep long after its
// test has ended, and a watcher it keeps alive reads the clock when the
// test's folder goes.
inline platform::FakeClock& lasting_clock(int64_t unix_seconds) {
  static auto* const clocks = new std::deque<platform::FakeClock>();  // never destroyed
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return clocks->emplace_back(unix_seconds);
}

class AgentFixture : public ::testing::Test {
 protected:
  AgentFixture() { state = make_agent_state(parts()); }

  // Parts for a state over the same backup, as a restart would build them.
  AgentParts parts() {
    AgentParts p;
    p.repo = repo;
    p.backup_control = std::make_shared<control::Control>(clock);
    p.logs = std::make_shared<logs::Logs>(logs::folder_in(repo->state_folder()),
                                          logs::Redactor::of(repo->keys()), clock);
    p.notifier = notifier;
    p.anchor = anchor;
    p.home = dir / "home";
    p.version = "9.9.9";
    p.clock = &clock;
    return p;
  }

  repo::Repo::Ref open_backup() {
    std::filesystem::create_directories(dir / "store");
    auto made = repo::Repo::init(store::local::open(dir / "store", false),
                                 ferrolune::testing::copy_of(keys), dir / "state", clock);
    if (!made) ADD_FAILURE() << made.error().full();
    return made.value();
  }

  // The log's lines so far.
  std::string log() const {
    std::ifstream in(logs::folder_in(repo->state_folder()) / "ferrolune.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t posts() const { return notifier->posted().size(); }

  ferrolune::testing::TempDir dir;
  platform::FakeClock& clock = lasting_clock(1'700'000'000);
  keys::Keys keys = keys::Keys::generate();
  repo::Repo::Ref repo = open_backup();
  std::shared_ptr<platform::RecordingNotifier> notifier =
      std::make_shared<platform::RecordingNotifier>();
  std::shared_ptr<ferrolune::testing::MemoryAnchor> anchor =
      std::make_shared<ferrolune::testing::MemoryAnchor>();
  std::shared_ptr<AgentState> state;
};

}  // namespace ferrolune::daemon::testing
