// Trying a new version that the app put in place of the running one: its
// bundle must be the maker's, its own health check must pass within a
// minute, and then the agent restarts into it; otherwise the version that
// runs is put back in its place and the new one is refused for good.
//
// After a failed switch whose going back failed too, the same file stays
// in place and would be tried again at once, over and over: `Tried` keeps
// it from being tried again for an hour.
//
// Thread-safety: only the version watcher switches; the update state's
// fields are read and set under their own locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "update/update.h"

namespace ferrolune::update {

inline constexpr std::chrono::hours kRetryFailedSwitchAfter{1};

struct SwitchOutcome {
  enum class Kind { Restart, WentBack, Failed } kind = Kind::Failed;
  std::string version;                // Restart: the new version
  std::optional<WentBack> went_back;  // WentBack
  std::string message;                // Failed
};

// The file at the executable's path is no longer the one this process
// started from.
bool new_version_present(const Update& update);

SwitchOutcome try_new_version(Update& update, uint64_t now,
                              std::chrono::nanoseconds health_limit = std::chrono::seconds(60));

// The file of a switch that failed and could not be undone, and when.
class Tried {
 public:
  void failed(Stamp stamp, std::chrono::steady_clock::time_point at) { last_ = {stamp, at}; }
  // Whether the file at the executable's path may be tried at `now`.
  bool may_try(const std::optional<Stamp>& now_there, std::chrono::steady_clock::time_point now) const;
  // How long until it may; none when nothing holds it back.
  std::optional<std::chrono::steady_clock::duration> wait_left(
      std::chrono::steady_clock::time_point now) const;

 private:
  struct Last {
    Stamp stamp;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Last> last_;
};

}  // namespace ferrolune::update
