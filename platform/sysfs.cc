/*
 * Turns a small attribute file into text, and such text into a number, giving none for whatever
 * does not fit.
 */
#include "platform/sysfs.h"

#include <charconv>

#include "platform/read_file.h"

namespace ferrolune::platform {
namespace {
constexpr uint64_t kAttributeCap = 4096;
}  // namespace

std::optional<std::string> sysfs_text(const std::filesystem::path& file) {
  Result<Bytes> bytes = read_file(file, kAttributeCap);
  if (!bytes || bytes->size() > kAttributeCap) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

std::optional<int64_t> sysfs_number(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so "45 C" ends early and gives none
  // instead of 45.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace ferrolune::platform
