// The typed error kinds that some caller reacts to, and the classifiers that
// find them in an error's chain.
//
// Every other failure is a plain text. A kind is recognised by its type,
// never by its text. Each kind prints exactly its text; `debug()` is the
// diagnostic form used only where an error is dumped for diagnosis.
// All kinds are immutable values, safe to move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ferrolune {

namespace detail {
// "Name(\"text\")", the diagnostic form of the kinds that carry one text.
std::string debug_text(std::string_view type, const std::string& text);
}  // namespace detail

namespace store {

// Storage or the account service refused the request; never retried.
struct Refused {
  uint16_t status = 0;
  std::string message;
  std::string text() const { return message; }
  std::string debug() const;
};

// Storage failed in a way that may pass; the HTTP store retries it.
struct Unwell {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("Unwell", message); }
};

// A failure in this computer's own data or machinery, not in storage.
struct Internal {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("Internal", message); }
};

// The hosted storage's daily limit was reached.
struct TooMuchToday {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("TooMuchToday", message); }
};

// The first refusal of the chain, outermost first; null when there is none.
const Refused* find_refused(const Error& e);
// The account or storage shuts this computer out (401, 402, 403, 507), judged
// on the first refusal of the chain only.
bool is_shut_out(const Error& e);
// Some link is an Internal, a JSON reader or writer error, or a compact
// decoding error.
bool is_internal(const Error& e);
bool is_too_much_today(const Error& e);

}  // namespace store

namespace control {

// The job was told to stop.
struct Stopped {
  std::string text() const { return "stopped"; }
  std::string debug() const { return "Stopped"; }
};

// Other work holds the backup, so this work cannot go ahead now.
struct Busy {
  std::string text() const { return "Ferrolune is busy with this backup. Try again when it's done"; }
  std::string debug() const { return "Busy"; }
};

}  // namespace control

namespace restore {

// A restore ended with some files not restored.
struct Incomplete {
  uint64_t restored = 0;
  std::vector<std::pair<std::string, std::string>> failed;  // file, reason
  // At most this many failures are listed; the rest are counted.
  static constexpr size_t kListed = 200;
  std::string text() const;
  std::string debug() const;
};

}  // namespace restore

namespace retention {

struct RolledBack {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("RolledBack", message); }
};

struct DataGone {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("DataGone", message); }
};

struct Tripped {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("Tripped", message); }
};

bool is_rolled_back(const Error& e);
bool is_data_gone(const Error& e);
bool is_tripped(const Error& e);

}  // namespace retention

namespace repo {

// A failure that retrying cannot mend. Callers compare the reason, never the
// text.
struct ForGood {
  enum class Reason : uint8_t { WrongKey, NewerVersion, LockHeld };
  Reason reason;
  std::string text() const;
  std::string debug() const { return detail::debug_text("ForGood", text()); }
};

}  // namespace repo

namespace consistent {

// macOS took too long over a local snapshot.
struct TooSlow {
  std::string text() const { return "macOS is taking a while over a local snapshot"; }
  std::string debug() const { return "TooSlow"; }
};

}  // namespace consistent

namespace compact {

// The failure of every reader of the compact binary encoding.
struct DecodeError {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("DecodeError", message); }
};

}  // namespace compact

namespace json {

// A failure of the JSON reader or writer.
struct JsonError {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("JsonError", message); }
};

}  // namespace json

}  // namespace ferrolune
