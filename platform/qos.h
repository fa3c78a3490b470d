// Quality-of-service classes for threads that do background work.
//
// `take_utility_class` lowers the calling thread's CPU priority (nice 10) and
// its disk priority (best effort, lowest level), so that long background
// work such as measuring skipped folders gives way to the person's own.
// Linux offers no way back for an unprivileged thread, so it is for threads
// that do nothing else. Failures are ignored: the work still runs, only
// sooner. Affects the calling thread alone.
#pragma once

namespace ferrolune::platform {

void take_utility_class();

}  // namespace ferrolune::platform
