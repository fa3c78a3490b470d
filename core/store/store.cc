/*
 * Holds the defaults for stores with no cold storage, remote clock or provider to report to, and
 * the two functions that turn a pack's id into its key and back.
 */
#include "core/store/store.h"

#include <fmt/format.h>

#include "base/hex.h"

namespace ferrolune::store {

Result<void> Store::report_usage(uint64_t) { return {}; }
Result<bool> Store::ready_to_write() { return true; }
Result<Thaw> Store::thaw(std::string_view) { return Thaw::Ready; }
std::optional<int64_t> Store::clock_offset() { return std::nullopt; }
void Store::on_instruction(InstructionHandler handler) { handler = nullptr; }

WaitWatch* Store::waits() { return nullptr; }

std::string pack_key(pack::Tier tier, const Id16& id) {
  std::string hex = hex::encode(id);
  // An id starting "ab" lands under "packs/<tier name>/ab/", and its full hex, those two digits
  // included, is the last part.
  return fmt::format("packs/{}/{}/{}", pack::tier_name(tier), hex.substr(0, 2), hex);
}

std::optional<Id16> pack_id_from_key(std::string_view key) {
  size_t slash = key.rfind('/');
  return hex::decode_id(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

}  // namespace ferrolune::store
