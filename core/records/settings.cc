#include "core/records/settings.h"

namespace ferrolune::config {

std::optional<std::string> Window::check(const Window& w) {
  // An empty window would mean "never quiet" to one reader and "always
  // quiet" to another; the person turns quiet hours off instead.
  if (w.start == w.end) {
    return "quiet hours need a different start and end. To turn them off, use `ferrolune "
           "quiet-hours off`";
  }
  return std::nullopt;
}

size_t Config::field_index(std::string_view key) { return json::field_index<Config>(key); }

}  // namespace ferrolune::config
