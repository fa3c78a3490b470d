#include "core/restore/at.h"

#include <utility>

#include "base/decimal.h"

namespace ferrolune::restore {
namespace {

bool hex_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

Error not_a_snapshot(std::string_view text) {
  return Error::format("{} isn't a snapshot. `ferrolune snapshots` lists them", text);
}

Result<At> At::from_str(std::string_view text) {
  size_t slash = text.find('/');
  std::string_view digits = text.substr(0, slash);
  auto seq = decimal::parse_u64(digits);
  if (!seq) return fail(not_a_snapshot(text));
  At at{.seq = *seq, .prefix = std::nullopt};
  if (slash == std::string_view::npos) return at;
  std::string_view prefix = text.substr(slash + 1);
  if (!hex_digits(prefix)) return fail(not_a_snapshot(text));
  at.prefix = std::string(prefix);
  return at;
}

}  // namespace ferrolune::restore

namespace ferrolune::restore {

Result<std::optional<repo::Snapshot>> At::pick(std::vector<repo::Snapshot> list) const {
  std::vector<repo::Snapshot> kept;
  for (repo::Snapshot& s : list) {
    if (s.seq == seq && (!prefix || std::string_view(s.id).starts_with(*prefix))) {
      kept.push_back(std::move(s));
    }
  }
  if (kept.empty()) return std::optional<repo::Snapshot>();
  if (kept.size() == 1) return std::optional<repo::Snapshot>(std::move(kept[0]));
  std::string listed;
  for (const repo::Snapshot& s : kept) {
    if (!listed.empty()) listed += ", ";
    listed += fmt::format("{} from {}", spelled(s), s.host);
  }
  return fail(
      "More than one snapshot has the number {}: {}. `ferrolune snapshots` says when each was "
      "saved. Say which with `--at {}`",
      seq, listed, spelled(kept[0]));
}

Result<repo::Snapshot> At::pick_one(std::vector<repo::Snapshot> list) const {
  std::optional<repo::Snapshot> picked = FL_TRY(pick(std::move(list)));
  if (picked) return std::move(*picked);
  if (prefix) return fail("no snapshot {}/{}", seq, *prefix);
  return fail("no snapshot {}", seq);
}

std::optional<At> At::named(std::optional<uint64_t> seq, std::optional<std::string> prefix) {
  if (!seq) return std::nullopt;
  return At{*seq, std::move(prefix)};
}

std::string At::spelled(const repo::Snapshot& snapshot) {
  return fmt::format("{}/{}", snapshot.seq, std::string_view(snapshot.id).substr(0, 8));
}

std::string At::naming(const repo::Snapshot& snapshot, const std::vector<repo::Snapshot>& list) {
  size_t same = 0;
  for (const repo::Snapshot& s : list) same += s.seq == snapshot.seq;
  return same >= 2 ? spelled(snapshot) : std::to_string(snapshot.seq);
}

}  // namespace ferrolune::restore
