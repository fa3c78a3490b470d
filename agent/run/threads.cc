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

bool spawn_detached(std::string name, std::function<void()> body,
                    std::shared_ptr<logs::Logs> logs) {
  try {
    std::thread([name = std::move(name), body = std::move(body), logs = std::move(logs)] {
      std::string shown = name.substr(0, kLongestThreadName);
      (void)pthread_setname_np(pthread_self(), shown.c_str());
      catching_panic(name, body, *logs);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace ferrolune::daemon
