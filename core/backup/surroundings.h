// What the agent asks of the computer's surroundings beyond power and the
// network (platform/power.h, platform/network.h): announcing a change of
// its state to other processes, whether it may read protected folders, and
// the handler for network changes.
//
// `announce_status` posts "com.ferrolune.status" through the notifier,
// best effort. `full_disk_access` always answers yes: Linux has no
// permission of that kind, so nothing but the user's own file permissions
// keeps the agent out, and what those keep out is reported as unreadable. The network handler
// is set once before the network watch starts; `path_updated` calls it, and
// does nothing before it is set.
//
// Thread-safety: `path_updated` may run on any thread; the handler is read
// without a lock once set.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/network.h"
#include "platform/notifier.h"
#include "platform/power.h"

namespace ferrolune::surroundings {

inline constexpr std::string_view kStatusName = "com.ferrolune.status";

void announce_status(platform::Notifier& notifier);

// Yes, no, or unknown (none).
std::optional<bool> full_disk_access();

namespace sys {

using PathHandler = std::function<void(bool satisfied, bool expensive, bool constrained)>;

// The first handler set stays; true when this one was taken.
bool set_on_path(PathHandler handler);
void path_updated(const NetworkPath& path);

}  // namespace sys
}  // namespace ferrolune::surroundings
