/*
 * Turns a byte count into short text, choosing unit and decimals by range.
 */
#include "base/sizes.h"

#include <fmt/format.h>

#include "base/plural.h"

namespace ferrolune::sizes {

std::string format_size(uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  // Integer division cuts instead of rounding: 1,999 bytes gives "1 KB".
  if (bytes < 1'000'000) return fmt::format("{} KB", bytes / 1000);
  if (bytes < 1'000'000'000) return fmt::format("{:.0f} MB", b / 1e6);
  if (bytes < 100'000'000'000) {
    std::string text = fmt::format("{:.1f} GB", b / 1e9);
    // "2 GB", not "2.0 GB".
    if (size_t at = text.find(".0 "); at != std::string::npos) {
      // Skips the three characters of ".0 " and puts the space back: "10.0 GB" becomes "10 GB".
      text = text.substr(0, at) + " " + text.substr(at + 3);
    }
    return text;
  }
  if (bytes < 1'000'000'000'000) return fmt::format("{:.0f} GB", b / 1e9);
  return fmt::format("{:.2f} TB", b / 1e12);
}

std::string format_size_of_file(uint64_t bytes) {
  if (bytes < 1000) return plural::count(bytes, "byte", "bytes");
  return format_size(bytes);
}

}  // namespace ferrolune::sizes
