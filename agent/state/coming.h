// What the status says is coming: whether changes wait for a pass, when the
// next pass comes and why then. The worker tells when it knows (changes
// gathering, pass credit, a retry after a failure); a hold says until when
// nothing runs, and the words and the settings can keep every pass back.
// A hold comes first: its end, when it has one, is the earliest a pass can
// come, and one without an end gives no time at all.
//
// A pure rule over copied inputs and the time; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/state/agent_state.h"
#include "core/records/upkeep_shapes.h"

namespace ferrolune::daemon {

struct ComingInputs {
  size_t folders = 0;  // folders whose changes wait, the failed pass's among them
  NextPass next;       // what the worker knows
  std::optional<records::Hold> hold;
  bool words_unconfirmed = false;
  bool backing_up = false;  // a pass runs now: it speaks for itself
};

struct ComingShown {
  std::optional<uint64_t> next_pass;  // unix seconds
  std::optional<std::string> note;
};

ComingShown coming_shown(const ComingInputs& in, uint64_t now);

}  // namespace ferrolune::daemon
