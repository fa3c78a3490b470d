/*
 * Lifts the soft limit to the hard one and, if the kernel refuses, reports the soft value that was
 * in force before.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

namespace ferrolune::platform {

uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  return limit.rlim_cur;
}

}  // namespace ferrolune::platform
