// The commands an agent answers before its backup is open (while it starts,
// and while it waits for a backup that can't be opened yet): its status in
// the waiting shape, pause and resume, quit, `run`, taken and kept for a pass
// once the backup opens, and the reports that don't need the backup
// (doctor, activity, billing, footprint, the uninstall plan), and accepting
// or putting back settings changed outside (new keys for storage that
// refused the old ones are tried at the next attempt). Every other command
// is refused with the reason the backup isn't open, and nothing is taken for
// done.
//
// The commands answered are the protocol's rows marked `while_waiting`
// (core/records/protocol.h), each routed from the table to its typed
// handler, `answer_waiting(CommandTag<C>, context, request, asking)`:
// request record in, reply record out (core/records/shapes.h). A row marked
// without such a handler fails to build.
//
// Who may ask what is the same as in normal operation (gate.h), and a pause
// from outside the app keeps to the same daily budget (pause_budget.h).
//
// Thread-safety: any number of connection threads at once; the context is
// shared and read only, the pause and the kept run go through Waiting's
// locks.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "agent/commands/dispatch.h"
#include "agent/state/waiting.h"
#include "core/crypto/keys.h"
#include "core/json/json_value.h"
#include "core/records/protocol.h"
#include "core/records/shapes.h"
#include "core/repo/notes.h"
#include "core/state/state_folder.h"
#include "platform/clock.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kNotACommand = "that's not a command";
// The hold a `run` taken while the backup isn't open answers with.
inline constexpr std::string_view kWaitingForStorage = "waiting_for_storage";
inline constexpr std::string_view kRunWhenStorageAnswers =
    "Backing up as soon as storage answers. `ferrolune status` shows what it's waiting for.";
// After the status's words for storage that refused the keys.
inline constexpr std::string_view kRunWhenKeysTaken =
    "Backing up as soon as storage takes this computer's keys.";
inline constexpr std::string_view kRunWhenFolderIsBack =
    "Backing up as soon as the folder that holds your backup is back. `ferrolune status` shows "
    "where it should be.";
inline constexpr std::string_view kRunWhenDiskHasRoom =
    "Backing up as soon as this disk has room again. `ferrolune status` shows what it's waiting "
    "for.";

struct WaitingContext {
  std::shared_ptr<const keys::Keys> keys;
  config::Home home;
  std::shared_ptr<repo::Anchor> anchor;
  std::shared_ptr<Waiting> waiting;
  std::string version;
  const platform::Clock* clock = &platform::system_clock();
};

// Names a command's handler, with the command's records.
template <records::Cmd C>
struct CommandTag {
  using Request = records::RequestOf<C>;
  using Reply = Result<records::ReplyOf<C>>;
};

using WaitingRun = CommandTag<records::Cmd::Run>;
using WaitingQuit = CommandTag<records::Cmd::Quit>;
using WaitingPause = CommandTag<records::Cmd::Pause>;
using WaitingStatus = CommandTag<records::Cmd::Status>;
using WaitingResume = CommandTag<records::Cmd::Resume>;
using WaitingDoctor = CommandTag<records::Cmd::Doctor>;
using WaitingBilling = CommandTag<records::Cmd::Billing>;
using WaitingActivity = CommandTag<records::Cmd::Activity>;
using WaitingFootprint = CommandTag<records::Cmd::Footprint>;
using WaitingAccessCheck = CommandTag<records::Cmd::AccessCheck>;
using WaitingUninstallPlan = CommandTag<records::Cmd::UninstallPlan>;
using WaitingSettingsAccept = CommandTag<records::Cmd::SettingsAccept>;
using WaitingSettingsRestore = CommandTag<records::Cmd::SettingsRestore>;

WaitingRun::Reply answer_waiting(WaitingRun, const WaitingContext& context,
    const WaitingRun::Request& request, const Asking& asking);
WaitingQuit::Reply answer_waiting(WaitingQuit, const WaitingContext& context,
    const WaitingQuit::Request& request, const Asking& asking);
WaitingPause::Reply answer_waiting(WaitingPause, const WaitingContext& context,
    const WaitingPause::Request& request, const Asking& asking);
WaitingStatus::Reply answer_waiting(WaitingStatus, const WaitingContext& context,
    const WaitingStatus::Request& request, const Asking& asking);
WaitingResume::Reply answer_waiting(WaitingResume, const WaitingContext& context,
    const WaitingResume::Request& request, const Asking& asking);
WaitingDoctor::Reply answer_waiting(WaitingDoctor, const WaitingContext& context,
    const WaitingDoctor::Request& request, const Asking& asking);
WaitingBilling::Reply answer_waiting(WaitingBilling, const WaitingContext& context,
    const WaitingBilling::Request& request, const Asking& asking);
WaitingActivity::Reply answer_waiting(WaitingActivity, const WaitingContext& context,
    const WaitingActivity::Request& request, const Asking& asking);
WaitingFootprint::Reply answer_waiting(WaitingFootprint, const WaitingContext& context,
    const WaitingFootprint::Request& request, const Asking& asking);
WaitingAccessCheck::Reply answer_waiting(WaitingAccessCheck, const WaitingContext& context,
    const WaitingAccessCheck::Request& request, const Asking& asking);
WaitingUninstallPlan::Reply answer_waiting(WaitingUninstallPlan, const WaitingContext& context,
    const WaitingUninstallPlan::Request& request, const Asking& asking);
WaitingSettingsAccept::Reply answer_waiting(WaitingSettingsAccept, const WaitingContext& context,
    const WaitingSettingsAccept::Request& request, const Asking& asking);
WaitingSettingsRestore::Reply answer_waiting(WaitingSettingsRestore,
    const WaitingContext& context, const WaitingSettingsRestore::Request& request,
    const Asking& asking);

template <records::Cmd C>
concept AnsweredWhileWaiting = requires(const WaitingContext& context,
                                        const typename CommandTag<C>::Request& request,
                                        const Asking& asking) {
  { answer_waiting(CommandTag<C>{}, context, request, asking) }
      -> std::same_as<typename CommandTag<C>::Reply>;
};

template <const auto& kTable, size_t I>
void route_waiting_row(Dispatcher& dispatcher,
                       const std::shared_ptr<const WaitingContext>& context) {
  constexpr records::Cmd C = kTable[I].cmd;
  if constexpr (!kTable[I].while_waiting) {
    return;
  } else if constexpr (!AnsweredWhileWaiting<C>) {
    static_assert(AnsweredWhileWaiting<C>,
                  "a command answered while waiting needs its answer_waiting handler");
  } else {
    dispatcher.route<C>([context](const records::RequestOf<C>& request, const Asking& asking) {
      return answer_waiting(CommandTag<C>{}, *context, request, asking);
    });
  }
}

// Routes each row of `kTable` answered while waiting to its handler.
template <const auto& kTable>
void route_waiting_commands(Dispatcher& dispatcher,
                            const std::shared_ptr<const WaitingContext>& context) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (route_waiting_row<kTable, I>(dispatcher, context), ...);
  }(std::make_index_sequence<kTable.size()>{});
}

class WaitingRouter {
 public:
  explicit WaitingRouter(WaitingContext context);

  // The reply to one request line (its line end already dropped): the
  // gate's refusal, kNotACommand for a line that doesn't read, the waiting
  // reason for a command not answered while waiting (or unknown), else its
  // handler's.
  json::Value answer(std::string_view line, bool peer_not_app) const;

 private:
  std::shared_ptr<const WaitingContext> context_;
  Dispatcher table_;
};

}  // namespace ferrolune::daemon
