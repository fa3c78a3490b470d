/*
 * Parses JSON text into a Copied record, dropping the error when parsing fails.
 */
#include "core/repo/repo_records.h"

namespace ferrolune::repo {

std::optional<Copied> parse_copied(std::string_view text) {
  auto copied = json::deserialize_json<Copied>(text);
  if (!copied) return std::nullopt;
  return std::move(*copied);
}

}  // namespace ferrolune::repo
