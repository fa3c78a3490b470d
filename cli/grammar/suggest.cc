/*
 * Scores every known name against the typed one and keeps the best: `closest` strips leading
 * dashes and hands both to `jaro`, which pairs equal bytes lying near each other, then counts
 * pairs out of order.
 */
#include "cli/grammar/suggest.h"

#include <algorithm>

namespace ferrolune::cli {
namespace {

constexpr double kThreshold = 0.7;

}  // namespace

double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Sizes 6 and 5 give 6 / 2 - 1 = 2; a longest size of 1 skips the subtraction, which would wrap
  // below zero.
  const size_t window = std::max(a.size(), b.size()) / 2 - (std::max(a.size(), b.size()) >= 2 ? 1 : 0);
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    size_t from = i > window ? i - window : 0;
    size_t to = std::min(b.size(), i + window + 1);
    for (size_t j = from; j < to; ++j) {
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = b_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  size_t transpositions = 0;
  // Both sides have the same number of matched bytes, so `j` finds one before running off `b`.
  for (size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    // "martha" and "marhta" count 2 here, one swap once halved, and score (1 + 1 + 5/6) / 3, about
    // 0.944.
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

std::optional<std::string> closest(std::string_view typed, const std::vector<std::string>& names) {
  // Option names all begin with "--", which says nothing about which one was meant.
  auto bare = [](std::string_view s) { return s.starts_with("--") ? s.substr(2) : s; };
  std::optional<std::string> best;
  double best_score = kThreshold;
  for (const std::string& name : names) {
    double score = jaro(bare(typed), bare(name));
    if (score > best_score) {
      best_score = score;
      best = name;
    }
  }
  return best;
}

}  // namespace ferrolune::cli
