// The memory allocator's tuning, set once at start-up before any thread runs.
//
// Large blocks (pack and chunk buffers) are taken straight from the system
// and given back the moment they are freed, whatever sizes were freed
// before: glibc would otherwise raise its threshold for that after each
// large free, and from then on keep such blocks in its heaps, where an
// agent idle after a big pass or restore would go on holding them. Set in
// this process, so that no start pays for a second one. Main thread only.
#pragma once

namespace ferrolune::cli {

void tune_allocator();

}  // namespace ferrolune::cli
