/*
 * Reads a command's values out of the parse and turns gaps into errors. The failures made here all
 * go through `gap`, so a caller gets a `ConversionError` whichever check found it.
 */
#include "cli/commands/command.h"

namespace ferrolune::cli {
namespace {

std::unexpected<Error> gap(std::string message) { return fail(ConversionError{std::move(message)}); }

}  // namespace

std::unexpected<Error> missing_subcommand() {
  return gap("a subcommand is required but one was not provided");
}

std::unexpected<Error> unrecognized(std::string_view name) {
  return gap(fmt::format("the subcommand '{}' wasn't recognized", name));
}

std::vector<Path> Reader::paths(std::string_view id) const {
  std::vector<Path> out;
  if (const auto* values = m_.values(id)) {
    // Throws if the id was declared with another value type.
    for (const Value& v : *values) out.push_back(std::get<Path>(v));
  }
  return out;
}

std::optional<Value> Reader::first(std::string_view id) const {
  const auto* values = m_.values(id);
  // An id that's absent and one with an empty list read the same.
  if (values == nullptr || values->empty()) return std::nullopt;
  return values->front();
}

std::unexpected<Error> Reader::missing(std::string_view id) {
  return gap("the following required argument was not provided: " + std::string(id));
}

}  // namespace ferrolune::cli
