// The commands a waiting agent answers, while its backup can't be opened:
// its status in the waiting shape, pause and resume, quit, and the reports
// that don't need the backup (doctor, activity, billing, footprint, the
// uninstall plan), and accepting or putting back settings changed outside
// (new keys for storage that refused the old ones are tried at the next
// attempt). Every other command is refused with the reason the backup isn't
// open, so nothing is queued or taken for done.
//
// Who may ask what is the same as in normal operation (gate.h), and a pause
// from outside the app keeps to the same daily budget (pause_budget.h).
//
// Thread-safety: any number of connection threads at once; the context is
// shared and read only, the pause goes through Waiting's lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agent/state/waiting.h"
#include "core/crypto/keys.h"
#include "core/json/json_value.h"
#include "core/repo/notes.h"
#include "core/state/state_folder.h"
#include "platform/clock.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kNotACommand = "that's not a command";

struct WaitingContext {
  std::shared_ptr<const keys::Keys> keys;
  config::Home home;
  std::shared_ptr<repo::Anchor> anchor;
  std::shared_ptr<Waiting> waiting;
  std::string version;
  const platform::Clock* clock = &platform::system_clock();
};

// The reply to one request line (its line end already dropped).
json::Value answer_while_waiting(const WaitingContext& context, std::string_view line,
                                 bool peer_not_app);

}  // namespace ferrolune::daemon
