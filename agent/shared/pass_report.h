// What the activity record keeps of a finished pass, copied out of its
// progress: the agent's passes and the front end's own write the same entry.
//
// Thread-safety: each list is copied under the lock that guards it in the
// progress; call it once the progress stopped changing, so that the log line
// and the entry tell the same numbers.
#pragma once

#include "core/backup/progress.h"
#include "core/state/activity.h"

namespace ferrolune::daemon {

activity::PassReport report_of(const backup::Progress& progress);

}  // namespace ferrolune::daemon
