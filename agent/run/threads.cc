/*
 * Runs thread bodies behind one wrapper that sets the thread's name and turns an exception into a
 * log line. launch builds that wrapper and hands back a joinable thread; spawn_detached goes
 * through launch and lets the thread go, and detached_starter binds the logs to spawn_detached.
 * The wrapper owns the name, the body and a share of the logs, so the caller's copies may go at
 * once.
 */
#include "agent/run/threads.h"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace ferrolune::daemon {
namespace {

constexpr size_t kLongestThreadName = 15;

}  // namespace

void catching_panic(std::string_view what, const std::function<void()>& body, logs::Logs& logs) {
  try {
    body();
  } catch (const std::exception& e) {
    logs.say("panic", fmt::format("{} failed: {}", what, e.what()));
  } catch (...) {
    logs.say("panic", fmt::format("{} failed", what));
  }
}

Result<std::jthread> launch(std::string name, std::function<void(std::stop_token)> body,
                            std::shared_ptr<logs::Logs> logs) {
  try {
    return std::jthread([name = std::move(name), body = std::move(body),
                         logs = std::move(logs)](std::stop_token stop) {
      // A longer name would be refused by the system, not cut: "surroundings-watch" is set as
      // "surroundings-wa". The log line keeps the full name.
      std::string shown = name.substr(0, kLongestThreadName);
      (void)pthread_setname_np(pthread_self(), shown.c_str());
      catching_panic(name, [&] { body(std::move(stop)); }, *logs);
    });
  } catch (const std::system_error&) {
    return fail(Error::text(std::string(kSpawnFailed)));
  }
}

bool spawn_detached(std::string name, std::function<void()> body,
                    std::shared_ptr<logs::Logs> logs) {
  Result<std::jthread> thread =
      launch(std::move(name), [body = std::move(body)](std::stop_token) { body(); }, std::move(logs));
  if (!thread) return false;
  // Without this the jthread's destructor would ask for a stop and wait for the body, which isn't
  // given the token and might never return.
  thread->detach();
  return true;
}

StartThread detached_starter(std::shared_ptr<logs::Logs> logs) {
  return [logs = std::move(logs)](std::string name, std::function<void()> body) {
    return spawn_detached(std::move(name), std::move(body), logs);
  };
}

}  // namespace ferrolune::daemon
