// Running one fallible step for each of 0..n-1 on the work-stealing pool
// the caller runs in (else the global one).
//
// The first error stops the steps not yet begun and is the result; steps
// already running finish. Steps run on several threads at once, in no set
// order, each serving the work the caller serves (core/control/serving.h).
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace ferrolune::repo {

Result<void> in_parallel(size_t n, const std::function<Result<void>(size_t)>& each);

}  // namespace ferrolune::repo
