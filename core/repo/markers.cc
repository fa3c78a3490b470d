#include "core/repo/markers.h"

#include <optional>

#include <fmt/format.h>

#include "base/error_kinds.h"
#include "base/utf8.h"
#include "core/repo/notes.h"
#include "core/repo/snapshot.h"

namespace ferrolune::repo {
namespace {

std::optional<Marker::TakenBack> taken_back(const keys::Keys& keys, ByteView sealed) {
  auto plain = keys.open(kTakenBackKind, sealed);
  if (!plain) return std::nullopt;
  std::string_view text = as_text(*plain);
  size_t space = text.find(' ');
  if (!utf8::valid(text) || space == std::string_view::npos) return std::nullopt;
  std::optional<uint64_t> seq = parse_decimal(text.substr(space + 1));
  if (!seq) return std::nullopt;
  return Marker::TakenBack{std::string(text.substr(0, space)), *seq};
}

std::optional<Marker::Pruned> pruned(const keys::Keys& keys, ByteView sealed) {
  auto plain = keys.open(kPrunedKind, sealed);
  if (!plain) return std::nullopt;
  auto note = json::deserialize_json<PruneNote>(as_text(*plain));
  if (!note) return std::nullopt;
  return Marker::Pruned{std::make_shared<const PruneNote>(std::move(*note))};
}

}  // namespace

bool is_gone(const Error& e) {
  const store::Refused* refused = store::find_refused(e);
  return refused && refused->status == 404;
}

bool is_marker_key(std::string_view key) { return key.ends_with(kMarkerSuffix); }

std::string marker_key(std::string_view name) {
  return snapshot_key(name) + std::string(kMarkerSuffix);
}

Bytes seal_taken_back(const keys::Keys& keys, std::string_view id, uint64_t seq) {
  return keys.seal(kTakenBackKind, as_bytes(fmt::format("{} {}", id, seq)));
}

Result<Bytes> seal_prune_note(const keys::Keys& keys, const PruneNote& note) {
  std::string json = FL_TRY(json::serialize_json(note));
  return keys.seal(kPrunedKind, as_bytes(json));
}

Marker read_marker(const keys::Keys& keys, ByteView sealed) {
  if (auto back = taken_back(keys, sealed)) return {*back};
  if (auto note = pruned(keys, sealed)) return {*note};
  return {Marker::Unreadable{}};
}

}  // namespace ferrolune::repo
