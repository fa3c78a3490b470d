// Arbitrary bytes as the text of the mark prune-why, read beside a
// last-prune of the mark's own number, of 0, of another value and of none:
// nothing may crash; no note is the first prune; a mark counts only for
// the value it names; and every reason a mark gives is one the agent
// writes back to the same reason.
#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/state/prune_reason.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ferrolune::fuzz::check;
using namespace ferrolune::daemon;

bool marked(PruneWhy why) {
  return why == PruneWhy::LeftOut || why == PruneWhy::Clock || why == PruneWhy::Retry ||
         why == PruneWhy::Cold;
}

void read_beside(std::optional<uint64_t> last_prune, std::string_view mark) {
  const PruneWhy why = prune_why(last_prune, mark);
  if (!last_prune) {
    check(why == PruneWhy::First);
    return;
  }
  if (!marked(why)) {
    check(why == (*last_prune == 0 ? PruneWhy::Early : PruneWhy::Weekly));
    return;
  }
  check(prune_why(last_prune, why_mark(why, *last_prune)) == why);
  // Any other value makes the mark stale.
  check(!marked(prune_why(*last_prune + 1, mark)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view mark(reinterpret_cast<const char*>(data), size);
  read_beside(std::nullopt, mark);
  read_beside(0, mark);
  read_beside(1'734'567'890, mark);
  // The value the mark itself names, when it names one.
  if (const size_t blank = mark.find(' '); blank != std::string_view::npos) {
    uint64_t value = 0;
    bool digits = blank + 1 < mark.size() && mark.size() - blank - 1 <= 19;
    for (char c : mark.substr(blank + 1)) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (digits) read_beside(value, mark);
  }
  return 0;
}
