// This process's limit on open descriptors.
//
// A user unit starts a service with a soft limit of 1024 while the hard
// limit is far higher; a server whose every connection takes a descriptor
// raises the soft one to the hard one at start, which needs no privilege.
//
// Thread-safety: call at start, before other threads open descriptors.
#pragma once

#include <cstdint>

namespace ferrolune::platform {

// The soft limit as it is after the raise (unchanged when it can't be
// raised); 0 when it can't be read.
uint64_t raise_descriptor_limit();

}  // namespace ferrolune::platform
