#include "agent/shared/paused_note.h"

#include <string>

#include "core/json/json_writer.h"
#include "core/state/anchor.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kPausedByOthers = "paused-by-others";
inline constexpr std::string_view kPausedUntil = "paused-until";

void write_paused_by_others(const keys::Keys& keys, const PausePairs& pairs,
                            const config::Home& home) {
  auto folder = config::app_support_dir(home);
  if (!folder) return;
  json::Value list = json::Value::array();
  for (const auto& [start, end] : pairs) list.push_back(json::Value::array({start, end}));
  anchor::KeychainAnchor anchor(home);
  (void)repo::write_anchored(*folder, kPausedByOthers, keys, json::write_compact(list), anchor);
}

std::optional<uint64_t> read_paused_until(const std::filesystem::path& folder,
                                          const keys::Keys& keys, repo::Anchor& anchor,
                                          uint64_t now) {
  std::optional<uint64_t> until =
      repo::parse_decimal(repo::read_anchored(folder, kPausedUntil, keys, anchor));
  if (!until || now >= *until) return std::nullopt;
  return until;
}

void write_paused_until(const std::filesystem::path& folder, const keys::Keys& keys,
                        repo::Anchor& anchor, std::optional<uint64_t> until) {
  if (until) {
    (void)repo::write_anchored(folder, kPausedUntil, keys, std::to_string(*until), anchor);
  } else {
    (void)repo::remove_anchored(folder, kPausedUntil, anchor);
  }
}

}  // namespace ferrolune::daemon
