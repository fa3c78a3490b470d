#include "cli/console/wait_notice.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "cli/console/ask.h"
#include "cli/console/progress_line.h"
#include "core/records/shapes.h"
#include "platform/stop_signals.h"

namespace ferrolune::main {
namespace {

constexpr auto kTurn = std::chrono::milliseconds(500);

}  // namespace

std::optional<std::string_view> wait_reason(const json::Value& status) {
  if (!status.is_object()) return std::nullopt;
  auto state = status.find("state");
  if (state != status.end() && state->is_string() && state->get<std::string>() == "paused") {
    return kWaitingPaused;
  }
  auto queued = status.find("queued");
  if (queued != status.end() && queued->is_boolean() && queued->get<bool>()) {
    return kWaitingQueued;
  }
  return std::nullopt;
}

void wait_notice(const platform::Sleeper& sleeper,
                 const std::function<std::optional<json::Value>()>& ask_status,
                 const std::function<void(std::string_view)>& say) {
  std::optional<std::string_view> said;
  for (;;) {
    sleeper.sleep(kTurn);
    std::optional<json::Value> status = ask_status();
    if (!status) return;
    std::optional<std::string_view> reason = wait_reason(*status);
    if (reason && reason != said) say(*reason);
    said = reason;
  }
}

void wait_notice() {
  wait_notice(
      platform::system_sleeper(),
      [] { return daemon::ask(records::request_of<records::Cmd::Status>({})); }, say_on_stderr);
}

void spawn_wait_notice() {
  try {
    std::thread([] {
      // The stop signals are for the command's own thread to take: here
      // they would end the process before a stopped command lets go.
      platform::block_stop_signals();
      wait_notice();
    }).detach();
  } catch (const std::system_error&) {
    // The notice only explains a wait; the command goes on without it.
  }
}

}  // namespace ferrolune::main
