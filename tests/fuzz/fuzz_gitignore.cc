// The .gitignore glob matcher and line judge on arbitrary bytes.
//
// The first byte gives the pattern's length, the rest of the input is split
// into pattern and text. The live-position matcher must agree with a plain
// memoised recursive reading of the same tokens, and never crash or hang.
// The whole input read as a .gitignore must never crash the judge, and a
// final "!**" line must always leave the folder kept.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/select/gitignore.h"
#include "core/select/gitignore_judge.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ferrolune::fuzz::check;
namespace ex = ferrolune::excludes;

// Does pattern[p..] match text[t..] whole? The same tokens, read directly.
class Reference {
 public:
  Reference(std::string_view pattern, std::string_view text)
      : pattern_(pattern), text_(text), memo_((pattern.size() + 1) * (text.size() + 1), -1) {}

  bool match(size_t p, size_t t) {
    int8_t& m = memo_[p * (text_.size() + 1) + t];
    if (m < 0) m = compute(p, t) ? 1 : 0;
    return m == 1;
  }

 private:
  bool compute(size_t p, size_t t) {
    const size_t n = text_.size();
    if (p == pattern_.size()) return t == n;
    std::string_view rest = pattern_.substr(p);
    if (rest.starts_with("**/")) {
      if (match(p + 3, t)) return true;
      for (size_t u = t + 1; u <= n; ++u) {
        if (text_[u - 1] == '/' && match(p + 3, u)) return true;
      }
      return false;
    }
    if (rest.starts_with("**")) {
      for (size_t u = t; u <= n; ++u) {
        if (match(p + 2, u)) return true;
      }
      return false;
    }
    if (rest[0] == '*') return match(p + 1, t) || (t < n && text_[t] != '/' && match(p, t + 1));
    if (t == n) return false;
    if (rest[0] == '?') return text_[t] != '/' && match(p + 1, t + 1);
    return text_[t] == rest[0] && match(p + 1, t + 1);
  }

  std::string_view pattern_;
  std::string_view text_;
  std::vector<int8_t> memo_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4'096) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = std::min<size_t>(static_cast<uint8_t>(input[0]), size - 1);
  std::string_view pattern = input.substr(1, split);
  std::string_view text = input.substr(1 + split);
  if (text.size() <= 256) check(ex::glob_match(pattern, text) == Reference(pattern, text).match(0, 0));

  const std::string nfc = ex::path_composed(text);
  const std::string key = ex::path_key(text);
  const ex::IgnoreJudge::Rel rel{text, nfc, key};
  ex::IgnoreJudge judge;
  (void)judge.read(input, rel);
  ex::IgnoreJudge kept;
  if (kept.read(std::string(input) + "\n!**\n", rel)) check(!kept.ignored(false) && !kept.ignored(true));
  return 0;
}
