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

std::optional<std::string_view> wait_reason(const records::StatusReply& status) {
  if (status.state == "paused") return kWaitingPaused;
  if (status.queued) return kWaitingQueued;
  return std::nullopt;
}

void wait_notice(const platform::Sleeper& sleeper,
                 const std::function<std::optional<records::StatusReply>()>& ask_status,
                 const std::function<void(std::string_view)>& say) {
  std::optional<std::string_view> said;
  for (;;) {
    sleeper.sleep(kTurn);
    std::optional<records::StatusReply> status = ask_status();
    if (!status) return;
    std::optional<std::string_view> reason = wait_reason(*status);
    if (reason && reason != said) say(*reason);
    said = reason;
  }
}

void wait_notice() {
  wait_notice(
      platform::system_sleeper(),
      []() -> std::optional<records::StatusReply> {
        std::optional<Answer<records::Cmd::Status>> status = ask_to_show<records::Cmd::Status>({});
        if (!status) return std::nullopt;
        return std::move(status->read);
      },
      say_on_stderr);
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
