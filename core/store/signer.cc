/*
 * Gives the answers of a signer that overrides nothing: plain success, or an empty optional
 * meaning "not handled here".
 */
#include "core/store/signer.h"

namespace ferrolune::store::http {

Result<void> Signer::report_usage(uint64_t) { return {}; }

void Signer::on_instruction(InstructionHandler) {}

Result<ThawAnswer> Signer::thaw(std::string_view) { return ThawAnswer{}; }

std::optional<std::string> Signer::list_prefix(std::string_view) const { return std::nullopt; }

}  // namespace ferrolune::store::http
