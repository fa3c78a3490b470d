/*
 * Asks systemd's libraries, the environment and the user manager's socket how this process stands
 * to its service manager.
 */
#include "platform/service.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/unix_socket.h"

namespace ferrolune::platform {

bool runs_as_user_unit(std::string_view unit) {
  const char* invocation = std::getenv("INVOCATION_ID");
  // Child processes inherit this variable, so it can't name the unit; the control group is asked
  // next.
  if (invocation == nullptr || *invocation == '\0') return false;
  char* name = nullptr;
  // Pid 0 means the calling process; the name is allocated for the caller, hence the free below.
  if (sd_pid_get_user_unit(0, &name) < 0 || name == nullptr) return false;
  bool same = unit == name;
  std::free(name);
  return same;
}

bool user_manager_answers() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  return connect_unix(std::filesystem::path(runtime) / "systemd/private").has_value();
}

void notify_ready() { (void)sd_notify(0, "READY=1"); }

}  // namespace ferrolune::platform
