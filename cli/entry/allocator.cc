#include "cli/entry/allocator.h"

#include <malloc.h>

namespace ferrolune::cli {
namespace {

// Blocks from this size up are mapped on their own. A fixed value also stops
// glibc from moving the threshold (and the trim threshold) as it goes.
constexpr int kOwnMappingFrom = 1 << 20;

}  // namespace

void tune_allocator() { (void)::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom); }

}  // namespace ferrolune::cli
