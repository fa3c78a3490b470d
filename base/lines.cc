/*
 * Peels lines off the front of the text as views, copying no characters.
 */
#include "base/lines.h"

namespace ferrolune::lines {

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    // With no newline left, npos + 1 would wrap to 0 and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

}  // namespace ferrolune::lines
