#include "cli/console/wait_notice.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "agent/shared/client.h"
#include "cli/console/progress_line.h"
#include "core/json/json_record.h"
#include "core/records/shapes.h"
#include "core/state/quiet_hours.h"
#include "core/state/state_folder.h"
#include "platform/stop_signals.h"
#include "platform/unix_socket.h"

namespace ferrolune::main {
namespace {

constexpr auto kTurn = std::chrono::milliseconds(500);

// The status from this user's agent: silence when it is there but doesn't
// answer within the usual limit, nobody when nothing takes the connection.
Heard ask_agent_status() {
  auto socket = config::socket_path(config::real_home());
  if (!socket) return {};
  std::optional<platform::Fd> connection = platform::connect_unix(*socket);
  if (!connection) return {};
  std::optional<json::Value> sent =
      daemon::ask_on(std::move(*connection), records::request_of<records::Cmd::Status>({}));
  if (!sent) return Heard::silence();
  return Heard::answer(
      json::deserialize_value<records::StatusReply>(*sent).value_or(records::StatusReply{}));
}

}  // namespace

std::string storage_notice(const daemon::StorageWait& wait, uint64_t now) {
  return daemon::wait_words(wait, now) +
         " Ferrolune keeps waiting for it; press Ctrl-C to stop.";
}

void tell_storage_stalls() {
  store::tell_stalls_to([](const std::optional<store::Stall>& stall) {
    if (!stall) return;
    const platform::Clock& clock = platform::system_clock();
    say_on_stderr(storage_notice(daemon::storage_wait_of(*stall, clock), clock.unix_seconds()));
  });
}

std::string held_notice(const records::StatusReply& status, uint64_t now) {
  const std::optional<records::Hold>& hold = status.hold;
  if (hold && hold->reason == "quiet_hours" && hold->until) {
    return fmt::format(
        "Waiting for quiet hours to end at {}. `ferrolune quiet-hours off` turns them off and "
        "lets this run now.",
        schedule::moment_text(*hold->until, now));
  }
  if (hold && hold->reason != "paused") {
    return "Waiting until backups may run again." +
           (hold->note ? " " + *hold->note : std::string());
  }
  std::string paused = "Waiting while Ferrolune is paused";
  if (status.paused_until == std::numeric_limits<uint64_t>::max()) {
    paused += ", until you resume it";
  } else if (status.paused_until) {
    paused += ", until " + schedule::moment_text(*status.paused_until, now);
  }
  return paused + ". `ferrolune resume` ends the pause and lets this run now.";
}

namespace {

// A reason to wait, and which wait it is: storage stays one wait while the
// same storage is silent, though each status works out afresh when it went
// quiet and may come out a second apart, across a minute.
struct Reason {
  std::string wait;
  std::string text;
};

std::optional<Reason> reason_of(const records::StatusReply& status, uint64_t now, Waits waits) {
  const bool any = waits == Waits::kAny;
  if (any && status.state == "paused") {
    std::string held = held_notice(status, now);
    return Reason{held, held};
  }
  // Storage that turns calls away keeps nobody waiting: the command fails
  // with its own words once the agent gives up.
  if (const auto& storage = status.storage_wait; storage && !storage->turned_away) {
    return Reason{"storage " + storage->host, storage_notice({storage->host, storage->since}, now)};
  }
  if (any && status.queued) return Reason{"queued", std::string(kWaitingQueued)};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> wait_reason(const records::StatusReply& status, uint64_t now,
                                       Waits waits) {
  std::optional<Reason> reason = reason_of(status, now, waits);
  if (!reason) return std::nullopt;
  return std::move(reason->text);
}

void wait_notice(const platform::Sleeper& sleeper, const std::function<Heard()>& ask_status,
                 const std::function<void(std::string_view)>& say, const platform::Clock& clock,
                 Waits waits) {
  std::optional<std::string> said;  // the wait told, while it lasts
  for (;;) {
    sleeper.sleep(kTurn);
    Heard heard = ask_status();
    if (heard.from == Heard::From::kNobody) return;
    if (heard.from == Heard::From::kSilence) continue;
    std::optional<Reason> reason = reason_of(heard.status, clock.unix_seconds(), waits);
    if (reason && reason->wait != said) say(reason->text);
    said = reason ? std::optional(reason->wait) : std::nullopt;
  }
}

void wait_notice(Waits waits) {
  wait_notice(platform::system_sleeper(), ask_agent_status, say_on_stderr,
              platform::system_clock(), waits);
}

void spawn_wait_notice(Waits waits) {
  try {
    std::thread([waits] {
      // The stop signals are for the command's own thread to take: here
      // they would end the process before a stopped command lets go.
      platform::block_stop_signals();
      wait_notice(waits);
    }).detach();
  } catch (const std::system_error&) {
    // The notice only explains a wait; the command goes on without it.
  }
}

}  // namespace ferrolune::main
