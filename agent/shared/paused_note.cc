#include "agent/shared/paused_note.h"

#include "core/json/json_writer.h"
#include "core/repo/notes.h"
#include "core/state/anchor.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kPausedByOthers = "paused-by-others";

void write_paused_by_others(const keys::Keys& keys, const PausePairs& pairs,
                            const config::Home& home) {
  auto folder = config::app_support_dir(home);
  if (!folder) return;
  json::Value list = json::Value::array();
  for (const auto& [start, end] : pairs) list.push_back(json::Value::array({start, end}));
  anchor::KeychainAnchor anchor(home);
  (void)repo::write_anchored(*folder, kPausedByOthers, keys, json::write_compact(list), anchor);
}

}  // namespace ferrolune::daemon
