// Storage that has stopped answering or turns calls away, as people are
// told of it: the wait watch's stall or its calls turned away
// (core/store/wait_watch.h) on the wall clock, and the sentence that names
// it. The agent's status says it with what the backup does meanwhile; the
// front end says a stall on the terminal with what it does (storage that
// turns it away fails its command at once, in words of its own).
//
// Values and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/store/wait_watch.h"
#include "platform/clock.h"

namespace ferrolune::daemon {

// Its address and, in unix seconds, when it last moved anything, or for
// storage that turns calls away, when it first did.
struct StorageWait {
  std::string host;
  uint64_t since = 0;
  bool turned_away = false;
};

StorageWait storage_wait_of(const store::Stall& stall, const platform::Clock& clock,
                            bool turned_away = false);
// The stall the watch sees now, else storage turning its calls away; none
// when neither, or without a watch (a folder).
std::optional<StorageWait> storage_wait(const store::WaitWatch* waits,
                                        const platform::Clock& clock);

// "Storage at HOST isn't answering (nothing since 14:05).", or for storage
// that turns calls away "Storage at HOST can't be reached (trying since
// 14:05)."
std::string wait_words(const StorageWait& wait, uint64_t now);

}  // namespace ferrolune::daemon
