#include "cli/commands/uninstall.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "agent/shared/uninstall_plan.h"
#include "base/state_names.h"
#include "cli/console/ask.h"
#include "cli/console/output.h"
#include "cli/console/terminal.h"
#include "core/json/json_record.h"
#include "core/records/path_text.h"
#include "core/records/shapes.h"
#include "core/repo/state_folder.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "platform/clock.h"
#include "platform/consistent.h"
#include "platform/folders.h"
#include "platform/unix_socket.h"

extern char** environ;

namespace ferrolune::main {
namespace {

namespace fs = std::filesystem;
using cli::print;

constexpr std::chrono::seconds kAgentStopLimit{20};
constexpr std::chrono::milliseconds kAgentStopStep{50};

Error removing(const fs::path& path, int code, std::string_view call) {
  const Error cause = Error::os(code, call, path);
  return Error::text(fmt::format("removing {}. Run this again to finish", records::path_text(path)))
      .caused_by(cause);
}

// Removes what is at `path` without following a final link; nothing there
// is no failure. A folder goes with everything in it, but a volume mounted
// inside is never entered: it stays, and so the folder does, which fails.
Result<void> remove_entry(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(removing(path, errno, "unlink"));
    return {};
  }
  platform::remove_tree(path, st.st_dev);
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return fail(removing(path, errno, "rmdir"));
  return {};
}

std::string plan_text(const records::UninstallPlan& plan) {
  std::string out = "This removes from this computer:\n";
  for (const records::Removal& r : plan.removes) {
    out += r.path ? fmt::format("  {} ({})\n", r.what, *r.path) : fmt::format("  {}\n", r.what);
  }
  out += "\nWhat stays:\n";
  for (const std::string& s : plan.stays) out += fmt::format("  {}\n", s);
  return out + "\n";
}

// `systemctl --user disable --now` of the agent's unit, its output
// discarded. Whether it worked is not asked: the agent is stopped over its
// socket below all the same.
void disable_unit() {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string unit(names::kAgentUnit);
  char* argv[] = {const_cast<char*>("systemctl"), const_cast<char*>("--user"),
                  const_cast<char*>("disable"), const_cast<char*>("--now"),
                  const_cast<char*>(unit.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "systemctl", &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Asks a running agent to quit and waits until its socket no longer
// answers.
Result<void> stop_agent(const uninstall::Places& places) {
  if (FL_TRY(uninstall::unit_file(places.home))) disable_unit();
  const fs::path socket = FL_TRY(config::socket_path(places.home));
  if (!platform::connect_unix(socket)) return {};
  (void)ask_briefly<records::Cmd::Quit>({}, places.home);
  const platform::Clock& clock = platform::system_clock();
  const auto deadline = clock.monotonic() + kAgentStopLimit;
  while (platform::connect_unix(socket)) {
    if (clock.monotonic() > deadline) {
      return fail("the background agent wouldn't stop, so nothing was removed. Quit Ferrolune, "
                  "then run this again");
    }
    std::this_thread::sleep_for(kAgentStopStep);
  }
  return {};
}

Result<void> remove_state_folder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};
  FL_TRY(consistent::let_go_for_good(folder));
  repo::LockFile lock = FL_TRY(repo::lock(folder));
  return remove_entry(folder);
}

// Takes away the folders above `removed`, up to the home folder, that are
// left empty: ~/Library/Application Support, ~/Library and ~/Applications
// are not a Linux home's own, and an empty one is only what Ferrolune left.
// A folder with anything in it stops the climb.
void remove_empty_above(const fs::path& removed, const config::Home& home) {
  if (!home) return;
  const fs::path top = home->lexically_normal();
  const fs::path from = removed.lexically_normal();
  if (std::mismatch(top.begin(), top.end(), from.begin(), from.end()).first != top.end()) return;
  for (fs::path p = from.parent_path(); p != top && p.has_relative_path(); p = p.parent_path()) {
    if (::rmdir(p.c_str()) != 0) return;
  }
}

// Everything else the program put on this computer, in the plan's order.
Result<void> remove_the_rest(const uninstall::Places& places) {
  if (std::optional<fs::path> unit = FL_TRY(uninstall::unit_file(places.home))) {
    FL_TRY(remove_entry(*unit));
  }
  FL_TRY(remove_entry(FL_TRY(config::socket_path(places.home))));
  FL_TRY(keychain::remove(places.home));
  FL_TRY(remove_entry(FL_TRY(uninstall::keeper_folder(places.home))));
  // The link first: it is found by where it leads, which goes with the app.
  const std::optional<fs::path> app = uninstall::enclosing_app(places.program);
  if (std::optional<fs::path> link = uninstall::command_link(places.home, app)) {
    FL_TRY(remove_entry(*link));
  }
  if (app) FL_TRY(remove_entry(*app));
  return {};
}

std::string closing_text(const records::UninstallPlan& plan, const uninstall::Places& places) {
  std::string out = "Ferrolune is gone from this computer.\n";
  for (const std::string& s : plan.stays) out += s + "\n";
  if (uninstall::enclosing_app(places.program)) return out;
  if (places.program) {
    out += fmt::format("This program itself is still at {}, and you can delete it.\n",
                       records::path_text(*places.program));
  }
  struct stat st {};
  if (places.home && ::stat((*places.home / "Applications/Ferrolune.app").c_str(), &st) == 0) {
    out += "Ferrolune.app is still in your Applications folder. Delete it too.\n";
  }
  return out;
}

}  // namespace

Result<void> uninstall_run(const uninstall::Places& places) {
  const records::UninstallPlan plan = FL_TRY(uninstall::plan(places));
  if (plan.blocked) return fail(Error::text(*plan.blocked));
  print(plan_text(plan));
  const std::string answer = FL_TRY(prompt(fmt::format("Type {} to go ahead: ", plan.word)));
  if (answer != plan.word) nothing_changed();

  // The settings may have changed while the question waited.
  Result<config::Config> settings = config::load_unchecked(places.home, nullptr);
  if (settings) {
    if (const auto* local = std::get_if<config::LocalStore>(&settings->store);
        local && config::is_in_app_support(local->path, places.home)) {
      return fail(Error::text(uninstall::blocked_text(local->path)));
    }
  }
  if (std::optional<fs::path> inside = uninstall::backup_inside(std::nullopt, places.home)) {
    return fail(Error::text(uninstall::blocked_text(*inside)));
  }
  FL_TRY(stop_agent(places));
  const fs::path state = FL_TRY(config::app_support_dir(places.home));
  FL_TRY(remove_state_folder(state));
  FL_TRY(remove_the_rest(places));
  remove_empty_above(state, places.home);
  if (std::optional<fs::path> app = uninstall::enclosing_app(places.program)) {
    remove_empty_above(*app, places.home);
  }
  print(closing_text(plan, places));
  return {};
}

Result<void> uninstall_command(bool plan_only) {
  const uninstall::Places places = uninstall::Places::real();
  if (!plan_only) return uninstall_run(places);
  const records::UninstallPlan plan = FL_TRY(uninstall::plan(places));
  print(FL_TRY(json::serialize_json(plan)) + "\n");
  return {};
}

}  // namespace ferrolune::main
