// The entries of the activity record (core/state/activity.h keeps the
// record itself): each backup pass with what it saved and what went wrong,
// failed passes, updates, upkeep, instructions, skip tallies and items kept
// out. Stored one per line, and sent whole in the agent's `activity` reply.
// The layout is frozen: entries written by one version are read by every
// later one.
//
// A path is text; one that isn't UTF-8 is written with U+FFFD in place of
// its bad bytes and its exact bytes, base64, beside it in `path_base64`,
// which entries from before it simply lack.
//
// Plain values; thread-safe as values are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_record.h"

namespace ferrolune::activity {

// A saved file.
struct Saved {
  std::string path;
  uint64_t size = 0;
  std::optional<std::string> path_base64 = std::nullopt;
  bool operator==(const Saved&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Saved>("Saved", field("path", &Saved::path, required),
                         field("size", &Saved::size, required),
                         field("path_base64", &Saved::path_base64, defaulted, omit_none));
  }
};

// A problem a pass met.
struct Problem {
  std::string path;
  std::string why;
  std::optional<std::string> path_base64 = std::nullopt;
  bool operator==(const Problem&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Problem>("Problem", field("path", &Problem::path, required),
                           field("why", &Problem::why, required),
                           field("path_base64", &Problem::path_base64, defaulted, omit_none));
  }
};

// An entry left out of the backup, with what it holds.
struct Left {
  std::string path;
  std::string why;
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::optional<std::string> path_base64 = std::nullopt;
  bool operator==(const Left&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Left>("Left", field("path", &Left::path, required),
                        field("why", &Left::why, required), field("files", &Left::files, required),
                        field("bytes", &Left::bytes, required),
                        field("path_base64", &Left::path_base64, defaulted, omit_none));
  }
};

// One reason of a skip tally.
struct Reason {
  std::string reason;
  uint64_t folders = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool operator==(const Reason&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Reason>("Reason", field("reason", &Reason::reason, required),
                          field("folders", &Reason::folders, required),
                          field("files", &Reason::files, required),
                          field("bytes", &Reason::bytes, required));
  }
};

struct Entry {
  uint64_t time = 0;
  std::string kind;  // "backup", "failed", "update", "upkeep", "instruction", "skipped", "kept_out"
  std::optional<std::string> note;
  std::optional<uint64_t> seq;  // the snapshot a pass saved
  bool full = false;
  uint64_t files_saved = 0;
  uint64_t bytes_new = 0;
  uint64_t bytes_uploaded = 0;
  uint64_t files_skipped = 0;
  uint64_t errors = 0;
  double seconds = 0;
  std::vector<Saved> saved;
  uint64_t saved_not_listed = 0;
  std::vector<Problem> problems;
  std::vector<Left> left;
  uint64_t left_not_listed = 0;
  std::vector<Left> kept_out;
  std::vector<Reason> reasons;
  bool operator==(const Entry&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<Entry>(
        "Entry", field("time", &Entry::time, required), field("kind", &Entry::kind, required),
        field("note", &Entry::note, defaulted, omit_none),
        field("seq", &Entry::seq, defaulted, omit_none), field("full", &Entry::full, defaulted),
        field("files_saved", &Entry::files_saved, defaulted),
        field("bytes_new", &Entry::bytes_new, defaulted),
        field("bytes_uploaded", &Entry::bytes_uploaded, defaulted),
        field("files_skipped", &Entry::files_skipped, defaulted),
        field("errors", &Entry::errors, defaulted), field("seconds", &Entry::seconds, defaulted),
        field("saved", &Entry::saved, defaulted, omit_empty),
        field("saved_not_listed", &Entry::saved_not_listed, defaulted),
        field("problems", &Entry::problems, defaulted, omit_empty),
        field("left", &Entry::left, defaulted, omit_empty),
        field("left_not_listed", &Entry::left_not_listed, defaulted),
        field("kept_out", &Entry::kept_out, defaulted, omit_empty),
        field("reasons", &Entry::reasons, defaulted, omit_empty));
  }
};

}  // namespace ferrolune::activity
