/*
 * Lowers the calling thread's CPU and disk priority in two independent system calls, so one still
 * takes effect if the other fails.
 */
#include "platform/qos.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ferrolune::platform {

namespace {
constexpr int kUtilityNice = 10;
// From the kernel's ioprio interface, which glibc does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassBestEffort = 2;
// The class sits above the level's 13 bits: (2 << 13) | 7 is 16391.
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioLowestLevel = 7;
}  // namespace

void take_utility_class() {
  // On Linux, setpriority given a thread id changes that thread alone.
  pid_t thread = static_cast<pid_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kUtilityNice);
  (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, thread,
                  (kIoprioClassBestEffort << kIoprioClassShift) | kIoprioLowestLevel);
}

}  // namespace ferrolune::platform
