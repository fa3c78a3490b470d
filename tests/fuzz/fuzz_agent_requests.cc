// Lines as a peer sends them to the agent, through the whole path a
// connection takes: the gate, the dispatch table and the handlers of every
// command, over an agent state on a throwaway backup that holds one
// snapshot of a small folder.
//
// The first byte says whether the lines come from the app or another
// program; the rest is split into lines at "\n". Whatever a line holds, its
// answer is one JSON object that goes out as exactly one line. The
// commands that would start long work or end the process (quit, restores,
// check, prune, the doctor's report) are answered with a refusal, and the
// settings are put back before each input so that what one input added
// doesn't slow the next.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "agent/commands/agent_commands.h"
#include "agent/commands/dispatch.h"
#include "agent/commands/reply.h"
#include "agent/shared/pass_config.h"
#include "agent/state/agent_state.h"
#include "base/hex.h"
#include "core/backup/pass.h"
#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/logs.h"
#include "core/state/save.h"
#include "core/store/local.h"
#include "platform/notifier.h"
#include "tests/fuzz/fixed_keys.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_folder.h"
#include "tests/support/memory_anchor.h"

namespace {

using namespace ferrolune;
using ferrolune::fuzz::check;
namespace fs = std::filesystem;

keys::Keys key_copy() {
  return keys::Keys::from_master_hex(hex::encode(fuzz::fixed_keys().master())).value();
}

class Agent {
 public:
  Agent() : folder_("fuzz-agent") {
    const fs::path docs = home() / "docs";
    fs::create_directories(docs);
    fs::create_directories(folder_.path() / "store");
    std::ofstream(docs / "letter.txt") << "dear aunt";
    settings_.store = config::LocalStore{folder_.path() / "store", false};
    settings_.host = "fuzz";
    settings_.sources = {docs};
    settings_.only_sources = true;
    check(keychain::save_master_key(fuzz::fixed_keys().master(), home()).has_value());
    config::set_agent_keys(std::make_shared<const keys::Keys>(key_copy()));
    put_settings_back();

    auto repo = repo::Repo::init(store::local::open(folder_.path() / "store", false), key_copy(),
                                 folder_.path() / "state");
    check(repo.has_value());
    daemon::AgentParts parts;
    parts.repo = *repo;
    parts.backup_control = std::make_shared<control::Control>();
    parts.logs = std::make_shared<logs::Logs>(logs::folder_in((*repo)->state_folder()),
                                              logs::Redactor::of((*repo)->keys()));
    parts.notifier = std::make_shared<platform::RecordingNotifier>();
    parts.anchor = std::make_shared<testing::MemoryAnchor>();
    parts.home = home();
    parts.version = "0.0.0";
    state_ = daemon::make_agent_state(std::move(parts));
    save_one_snapshot();
    daemon::route_agent_commands(dispatcher_, state_);
    for (records::Cmd cmd : {records::Cmd::Quit, records::Cmd::Restore, records::Cmd::RestoreFile,
                             records::Cmd::Check, records::Cmd::Prune, records::Cmd::Doctor}) {
      dispatcher_.route(cmd, [cmd](const daemon::Request&) -> Result<json::Value> {
        return fail("{} would start long work, so it's refused here", records::name_of(cmd));
      });
    }
  }

  void put_settings_back() {
    check(config::save(settings_, home()).has_value());
    check(config::save_chosen(settings_, fuzz::fixed_keys(), home()).has_value());
  }

  void answer(std::string_view line, bool peer_not_app) {
    json::Value reply = dispatcher_.answer(line, peer_not_app);
    check(reply.is_object());
    const std::string sent = daemon::reply_line(reply);
    check(sent.find('\n') == sent.size() - 1);
  }

 private:
  fs::path home() const { return folder_.path() / "home"; }
  // Something for the browsing commands to find.
  void save_one_snapshot() {
    auto pass = daemon::pass_config(settings_, *state_->repo, home());
    check(pass.has_value());
    backup::Progress progress;
    check(backup::run(*state_->repo, *pass, *state_->backup_control, progress).has_value());
  }

  fuzz::RunFolder folder_;
  config::Config settings_;
  std::shared_ptr<daemon::AgentState> state_;
  daemon::Dispatcher dispatcher_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Agent agent;
  if (size == 0) return 0;
  agent.put_settings_back();
  const bool peer_not_app = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    agent.answer(rest.substr(0, end), peer_not_app);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
