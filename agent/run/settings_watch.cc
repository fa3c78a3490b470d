#include "agent/run/settings_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <string>

#include "core/state/loader.h"
#include "core/state/state_folder.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWritten = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;

// Reads every event waiting; whether one of them is about `name` (or the
// kernel dropped some, which may have been).
bool drain_for(int fd, const std::string& name) {
  alignas(inotify_event) std::array<uint8_t, 8 * 1024> buffer;
  bool seen = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return seen;
    size_t at = 0;
    while (at + sizeof(inotify_event) <= static_cast<size_t>(n)) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += sizeof(inotify_event) + e->len;
      if ((e->mask & IN_Q_OVERFLOW) != 0 || (e->len > 0 && name == e->name)) seen = true;
    }
  }
}

}  // namespace

Result<std::unique_ptr<SettingsWatch>> watch_settings(std::shared_ptr<AgentState> state,
                                                      config::Config in_use) {
  const fs::path file = FL_TRY(config::config_path(state->home));
  auto watch = std::make_unique<SettingsWatch>();
  watch->inotify = platform::Fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch->inotify.ok()) return fail(Error::os(errno, "inotify_init1"));
  const fs::path folder = file.parent_path();
  if (::inotify_add_watch(watch->inotify.get(), folder.c_str(), kWritten | IN_ONLYDIR) < 0) {
    return fail(Error::os(errno, "inotify_add_watch", folder));
  }
  const int fd = watch->inotify.get();
  watch->thread = FL_TRY(platform::PollThread::start(
      fd, POLLIN,
      [state = std::move(state), fd, name = file.filename().string(),
       last = std::move(in_use)]() mutable {
        if (!drain_for(fd, name)) return;
        Result<config::Config> now = config::load_checked(state->home);
        if (!now || *now == last) return;
        last = std::move(*now);
        poke_worker(*state, false);
      }));
  return watch;
}

}  // namespace ferrolune::daemon
