#include "core/records/notes.h"

namespace ferrolune::records {

LastCheck LastCheck::unfinished(uint64_t time, std::string error,
                                const std::optional<LastCheck>& earlier) {
  LastCheck c;
  c.time = time;
  c.ok = false;
  c.finished = false;
  c.problem = std::move(error);
  if (!earlier) {
    c.since = time;
  } else if (!earlier->finished && earlier->since != 0) {
    c.since = earlier->since;
  } else {
    c.since = earlier->time;
  }
  // Saturating: a clock that went back must not make the span look long.
  uint64_t span = time > c.since ? time - c.since : 0;
  c.stuck = span > kStuckAfter;
  return c;
}

}  // namespace ferrolune::records
