// Device events from the kernel (uevents), for what changes without anyone
// asking: a power supply plugged in or out, a battery starting to drain.
//
// A uevent is one datagram on a NETLINK_KOBJECT_UEVENT socket: a header
// "action@devpath", then "KEY=value" texts, each ended by a NUL.
// `parse_uevent` reads one; anything else (the device manager's own
// rebroadcasts, which start "libudev", a header without "@", a message
// without a SUBSYSTEM) is none. Only datagrams the kernel itself sent are
// read: another process's are dropped.
//
// `UeventWatch` calls its handler on a thread of its own when an event of
// one of the subsystems arrives, and also every `every` when none does:
// some changes are never announced (a thermal zone getting hotter mostly
// isn't), and where no event socket can be had the periodic look is all
// there is.
//
// Thread-safety: parse_uevent keeps no state. A watch's handler runs on its
// thread alone; the destructor stops the thread and waits for a running
// call to end, so it must not run from the handler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/fd.h"

namespace ferrolune::platform {

struct Uevent {
  std::string action;     // "add", "remove", "change", ...
  std::string devpath;    // below /sys
  std::string subsystem;  // "power_supply", "thermal", ...
  bool operator==(const Uevent&) const = default;
};

std::optional<Uevent> parse_uevent(ByteView message);

// A socket that receives the kernel's uevents; fails where netlink is
// refused (some sandboxes).
Result<Fd> open_uevent_socket();

class UeventWatch {
 public:
  struct Options {
    std::vector<std::string> subsystems;
    std::chrono::milliseconds every{60'000};
  };
  // `events`: a uevent socket, or a closed Fd for the periodic look alone.
  // Fails when no thread can be started.
  static Result<std::unique_ptr<UeventWatch>> start(Fd events, Options options,
                                                    std::function<void()> on_change);
  ~UeventWatch();
  UeventWatch(const UeventWatch&) = delete;
  UeventWatch& operator=(const UeventWatch&) = delete;

 private:
  UeventWatch(Fd events, Fd stop, Options options, std::function<void()> on_change);
  void run();
  // Reads every waiting datagram; whether one was of a watched subsystem.
  bool drain();

  Fd events_;
  Fd stop_;
  Options options_;
  std::function<void()> on_change_;
  std::jthread thread_;
};

}  // namespace ferrolune::platform
