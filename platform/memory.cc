/*
 * Asks glibc to trim the heap with a top pad of zero.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace ferrolune::platform {

void give_memory_back() { (void)::malloc_trim(0); }

}  // namespace ferrolune::platform
