#include "core/repo/in_parallel.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <optional>

#include "base/locked.h"
#include "core/control/serving.h"

namespace ferrolune::repo {

Result<void> in_parallel(size_t n, const std::function<Result<void>(size_t)>& each) {
  std::atomic<bool> stopped{false};
  Locked<std::optional<Error>> first;
  const control::Carried work;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
    const control::Serving serving = work.serve();
    for (size_t i = r.begin(); i != r.end() && !stopped.load(std::memory_order_relaxed); ++i) {
      Result<void> done = each(i);
      if (done) continue;
      first.update([&](std::optional<Error>& kept) {
        if (!kept) kept = done.error();
      });
      stopped = true;
    }
  });
  if (std::optional<Error> error = first.copy()) return fail(std::move(*error));
  return {};
}

}  // namespace ferrolune::repo
