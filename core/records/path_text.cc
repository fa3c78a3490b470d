/*
 * The lossy text and the exact bytes work as a pair: exact_bytes gives base64 only when the bytes
 * aren't valid UTF-8, and from_exact decodes it.
 */
#include "core/records/path_text.h"

#include "base/base64.h"
#include "base/utf8.h"

namespace ferrolune::records {

std::string path_text(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

std::optional<std::string> exact_bytes(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::nullopt;
  return base64::to_base64(as_bytes(bytes));
}

std::optional<std::string> from_exact(std::string_view base64) {
  Result<Bytes> bytes = base64::from_base64(base64);
  if (!bytes) return std::nullopt;
  // Copied as decoded, with no UTF-8 check.
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace ferrolune::records
