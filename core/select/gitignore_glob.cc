#include <algorithm>

#include "core/select/gitignore.h"

namespace ferrolune::excludes {

LivePositions::LivePositions(size_t text_size) : now_(text_size + 1, 0), next_(text_size + 1, 0) {
  now_[0] = 1;
}

bool LivePositions::any() const {
  return std::find(now_.begin(), now_.end(), 1) != now_.end();
}

size_t glob_step(LivePositions& live, std::string_view rest, std::string_view text) {
  const std::vector<uint8_t>& now = live.now_;
  std::vector<uint8_t>& next = live.next_;
  const size_t n = text.size();
  size_t taken = 1;
  if (rest.starts_with("**/")) {
    // Zero or more whole leading components: a live position stays, and
    // every later start of a component becomes live.
    taken = 3;
    bool seen = false;
    for (size_t i = 0; i <= n; ++i) {
      next[i] = now[i] || (seen && i > 0 && text[i - 1] == '/');
      seen = seen || now[i];
    }
  } else if (rest.starts_with("**")) {
    taken = 2;
    bool seen = false;
    for (size_t i = 0; i <= n; ++i) {
      seen = seen || now[i];
      next[i] = seen;
    }
  } else if (rest[0] == '*') {
    for (size_t i = 0; i <= n; ++i) {
      next[i] = now[i] || (i > 0 && next[i - 1] && text[i - 1] != '/');
    }
  } else {
    // `?` is one byte other than '/'; any other byte, '/' included, is itself.
    const char want = rest[0];
    next[0] = 0;
    for (size_t i = 0; i < n; ++i) {
      next[i + 1] = now[i] && (want == '?' ? text[i] != '/' : text[i] == want);
    }
  }
  std::swap(live.now_, live.next_);
  return taken;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  LivePositions live(text.size());
  while (!pattern.empty()) {
    if (!live.any()) return false;
    pattern.remove_prefix(glob_step(live, pattern, text));
  }
  return live.at(text.size());
}

}  // namespace ferrolune::excludes
