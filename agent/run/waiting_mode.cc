#include "agent/run/waiting_mode.h"

#include <fcntl.h>

#include <atomic>
#include <optional>
#include <utility>

#include "agent/run/connection.h"
#include "agent/run/threads.h"
#include "agent/run/worker.h"
#include "agent/shared/failure_words.h"
#include "agent/shared/paused_note.h"
#include "platform/fd.h"
#include "platform/unix_socket.h"

namespace ferrolune::daemon {
namespace {

constexpr int kLowestDuplicate = 3;

// Holds the loop while a pause is in force, each wait ending at the
// pause's end or after a day, whichever comes first, or at a change.
void hold_while_paused(const WaitingContext& c, const WaitingSeams& seams) {
  Result<std::filesystem::path> folder = config::app_support_dir(c.home);
  if (!folder) return;
  Waiting& w = *c.waiting;
  MutexLock lock(w.pause_mutex);
  for (;;) {
    const uint64_t now = c.clock->unix_seconds();
    std::optional<uint64_t> until = read_paused_until(*folder, *c.keys, *c.anchor, now);
    if (!until) return;
    if (seams.held) seams.held();
    w.pause_changed.wait_for(lock, std::chrono::seconds(pause_wait(*until, now)));
  }
}

// Wakes the accept thread from its wait for a connection; a failure only
// leaves it waiting for the next one.
void wake_accept(const std::filesystem::path& socket) { (void)platform::connect_unix(socket); }

}  // namespace

Result<Opened> wait_for_backup(const WaitingContext& context, const WaitingSeams& seams) {
  for (;;) {
    seams.sleeper->sleep(kRetryEvery);
    hold_while_paused(context, seams);
    Result<Opened> opened = seams.open();
    if (opened || !open_may_pass(opened.error())) return opened;
    context.waiting->disk_full = is_disk_full(opened.error());
  }
}

Result<Opened> serve_while_waiting(const WaitingContext& context, int listener,
                                   const std::filesystem::path& socket,
                                   std::shared_ptr<logs::Logs> logs, const WaitingSeams& seams) {
  platform::Fd duplicate(::fcntl(listener, F_DUPFD_CLOEXEC, kLowestDuplicate));
  if (!duplicate.ok()) return fail_errno("fcntl");
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto answer = std::make_shared<const Answer>(
      [context](std::string_view line, bool peer_not_app, int) -> Answered {
        return answer_while_waiting(context, line, peer_not_app);
      });
  Result<std::jthread> accepting = launch(
      "waiting",
      [fd = duplicate.get(), answer, logs, done](std::stop_token) {
        accept_connections(fd, answer, logs, [&] { return !done->load(); });
      },
      logs);
  if (!accepting) return fail(std::move(accepting).error());
  Result<Opened> result = wait_for_backup(context, seams);
  done->store(true);
  wake_accept(socket);
  accepting->join();
  return result;
}

}  // namespace ferrolune::daemon
