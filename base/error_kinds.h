// The typed error kinds that some caller reacts to, and the classifiers that
// find them in an error's chain.
//
// Every other failure is a plain text. A kind is recognised by its type,
// never by its text. Each kind prints exactly its text; `debug()` is the
// diagnostic form used only where an error is dumped for diagnosis.
// All kinds are immutable values, safe to move between threads.
//
// Each kind's comment ends with what a caller does with it, one of four:
//   retry this call   the same request may well succeed at once or soon;
//   retry later       nothing is wrong, but not now: try the work again on a
//                     later run, telling no one unless someone is waiting;
//   stop quietly      the work was told to end: unwind, report nothing;
//   show the person   retrying cannot mend it: say what happened and wait
//   and wait          for the person (or a later change of state) to act.
// Policies find the kinds with `has<>` (anywhere in the chain), so a kind
// still counts under the contexts and causes that callers add.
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

// A failure put into words a person can act on, which say what the failure
// beneath them means; that failure stays as their cause, for the policies
// (a stop, storage out of reach) and the log, but adds nothing on screen.
// Caller: show the person the words and wait.
struct InWords {
  std::string words;
  std::string text() const { return words; }
  std::string debug() const { return detail::debug_text("InWords", words); }
};

// The failure as a person is shown it: one put into words without what lies
// beneath the words, any other as it is.
Error as_shown(const Error& e);

namespace store {

// Storage or the account service refused the request; never retried.
// Caller: show the person and wait (sending it again cannot help); a read's
// 404 or 416 is an answer about the object, which the caller may act on.
struct Refused {
  uint16_t status = 0;
  std::string message;
  std::string text() const { return message; }
  std::string debug() const;
};

// Storage failed in a way that may pass; the HTTP store retries it.
// Caller: retry this call; once the store's own retries are spent, retry later.
struct Unwell {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("Unwell", message); }
};

// Storage could not be reached at all, or stopped answering mid-request.
// `host` is its HOST:PORT; `message` is what the connection said.
// Caller: retry later (as Unwell); told to the person in words that name
// the host.
struct OutOfReach {
  std::string host;
  bool stopped_answering = false;
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("OutOfReach", host + ": " + message); }
};

// The folder that holds a backup isn't there (a drive not plugged in, a
// share not mounted, a folder moved away).
// Caller: retry later; told to the person with the folder named.
struct FolderAway {
  std::string folder;
  std::string text() const { return "the backup location " + folder + " isn't available"; }
  std::string debug() const { return detail::debug_text("FolderAway", folder); }
};

// The folder that holds a backup can't be written: this user may not write
// there, or its disk is mounted read-only. The system's error is its cause.
// Caller: retry later; told to the person with the folder named.
struct FolderUnwritable {
  std::string folder;
  std::string text() const { return "the backup location " + folder + " can't be written"; }
  std::string debug() const { return detail::debug_text("FolderUnwritable", folder); }
};

// A failure in this computer's own data or machinery, not in storage.
// Caller: show the person and wait; retrying reads the same broken data.
struct Internal {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("Internal", message); }
};

// The hosted storage's daily limit was reached.
// Caller: retry later, once the day's limit has passed; say why work waits.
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

// The job was told to stop (or paused, for work that must start over).
// Caller: stop quietly; this is no failure to report.
struct Stopped {
  std::string text() const { return "stopped"; }
  std::string debug() const { return "Stopped"; }
};

// Other work holds the backup, so this work cannot go ahead now.
// Caller: retry later, when the other work is done.
struct Busy {
  std::string text() const { return "Ferrolune is busy with this backup. Try again when it's done"; }
  std::string debug() const { return "Busy"; }
};

}  // namespace control

namespace restore {

// A restore ended with some files not restored.
// Caller: show the person the files and reasons, and wait.
struct Incomplete {
  uint64_t restored = 0;                                    // files
  std::vector<std::pair<std::string, std::string>> failed;  // path, reason
  // Of `failed`, the paths of folders and of links; the others are files.
  std::vector<std::string> folders = {};
  std::vector<std::string> links = {};
  // At most this many failures are listed; the rest are counted.
  static constexpr size_t kListed = 200;
  std::string text() const;
  std::string debug() const;
};

}  // namespace restore

namespace retention {

// Storage shows less than this computer has seen, so the prune stopped.
// Caller: show the person and wait until they trust storage as it is.
struct RolledBack {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("RolledBack", message); }
};

// Data that snapshots need is gone from storage, so the prune stopped.
// Caller: show the person and wait; pruning now could lose more.
struct DataGone {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("DataGone", message); }
};

// What the retention policy would let go disagrees with what earlier prunes
// judged, so the prune stopped.
// Caller: show the person and wait until the clock is trusted.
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
// Caller: show the person and wait; waiting mode alone retries LockHeld
// later, since the other process ends.
struct ForGood {
  enum class Reason : uint8_t { WrongKey, NewerVersion, LockHeld };
  Reason reason;
  std::string text() const;
  std::string debug() const { return detail::debug_text("ForGood", text()); }
};

}  // namespace repo

namespace consistent {

// The system took too long over a local snapshot.
// Caller: retry later, on the next pass.
struct TooSlow {
  std::string text() const { return "Linux is taking a while over a local snapshot"; }
  std::string debug() const { return "TooSlow"; }
};

}  // namespace consistent

namespace compact {

// The failure of every reader of the compact binary encoding.
// Caller: show the person and wait (the data is damaged; it counts as
// Internal for the policies).
struct DecodeError {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("DecodeError", message); }
};

}  // namespace compact

namespace json {

// A failure of the JSON reader or writer.
// Caller: show the person and wait (it counts as Internal for the policies).
struct JsonError {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return detail::debug_text("JsonError", message); }
};

}  // namespace json

namespace config {

// There is no settings file: this computer was never set up.
// Caller: show the person and wait (set-up is the only way out); the agent
// takes it as the one start-up failure that cannot pass by itself.
struct NotSetUp {
  std::string text() const {
    return "Ferrolune isn't set up yet. Run `ferrolune init` first";
  }
  std::string debug() const { return "NotSetUp"; }
};

}  // namespace config

}  // namespace ferrolune
