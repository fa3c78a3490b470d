// Failures told once per cause. When many things fail for one reason (a
// folder that refuses every write, a disk that filled up), a line for each
// buries the one fact a person needs under hundreds of copies of it; so
// failures that share a cause read as one line with their count and the
// first of them, then a few more as examples. A cause met once keeps its
// own line, as it always read.
//
// The cause of a reason is its root: what follows the last ": " of the
// chain of context texts ("restoring /a: Permission denied" has the cause
// "Permission denied"), or the whole reason when there is no such mark.
//
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ferrolune {

// The failures shown as an example besides the first one of a cause.
inline constexpr size_t kExamplesOfACause = 3;

std::string_view cause_of(std::string_view reason);

// The lines of `failures` (what failed, and why), each beginning "\n  ", in
// the order their causes first appear: "\n  {what}: {why}" for a cause met
// once ("\n  {what}" for an empty why, which shares no cause with another);
// "\n  {count} {noun}: {cause}, the first {what}" then up to
// kExamplesOfACause lines "\n    {what}" for a cause met more often. At most
// `most_causes` causes are shown; when there are more, the last line is
// "\n  and {} more" with the failures of the causes left out. Every text is
// escaped for the terminal.
std::string lines_by_cause(std::span<const std::pair<std::string, std::string>> failures,
                           std::string_view noun, size_t most_causes);

// The same with each count's noun given by `noun_of` from the indices into
// `failures` of the failures that share the cause: things of more than one
// kind may fail together.
using NounOf = std::function<std::string(std::span<const size_t> members)>;
std::string lines_by_cause(std::span<const std::pair<std::string, std::string>> failures,
                           const NounOf& noun_of, size_t most_causes);

}  // namespace ferrolune
