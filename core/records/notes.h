// The records kept in the agent's and the updater's note files: the last
// integrity check, the last good pass, the first backup's progress, the
// drives the agent knows, the last tally of skipped folders, the program
// the agent last started as, and the updater's trial, going-back and
// kept-instruction records.
//
// Every record is stored as compact text in declaration order and read back
// from text, skipping unknown keys; LastCheck and WentBack are also written as
// JSON values for the status reply (keys sorted there). The `drives` and
// `skipped` notes hold a list of their records as one JSON array; one bad item
// makes the whole list unreadable. Writing fails only for a drive whose path
// is not UTF-8 (a path field, which cannot be written lossily), and then
// produces nothing for the whole list. Where a note lives and when it is
// written belongs to its keeper. Plain values; thread-safe as values are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "core/json/json_record.h"
#include "core/select/skips.h"

namespace ferrolune::records {

// The outcome of the last integrity check.
struct LastCheck {
  // Checks that have not finished for longer than this are stuck.
  static constexpr uint64_t kStuckAfter = 1'209'600;  // 14 days

  uint64_t time = 0;
  bool ok = false;
  bool finished = true;
  uint64_t packs_read = 0;
  uint64_t cold_read = 0;
  bool cold_pending = false;
  uint64_t blobs_verified = 0;
  std::optional<std::string> problem;  // what was found, or the error of a failed check
  uint64_t since = 0;                  // from when no check has finished; 0 when one did
  bool stuck = false;
  bool operator==(const LastCheck&) const = default;

  // The record of a check at `time` that failed to finish with `error`,
  // carrying on the span without a finished check from `earlier`.
  static LastCheck unfinished(uint64_t time, std::string error,
                              const std::optional<LastCheck>& earlier);

  static constexpr auto json_form() {
    using namespace json;
    return record<LastCheck>("LastCheck", field("time", &LastCheck::time, required),
                             field("ok", &LastCheck::ok, required),
                             field("finished", &LastCheck::finished, defaulted),
                             field("packs_read", &LastCheck::packs_read, required),
                             field("cold_read", &LastCheck::cold_read, required),
                             field("cold_pending", &LastCheck::cold_pending, required),
                             field("blobs_verified", &LastCheck::blobs_verified, required),
                             field("problem", &LastCheck::problem, none),
                             field("since", &LastCheck::since, defaulted),
                             field("stuck", &LastCheck::stuck, defaulted));
  }
};

// The last successful backup pass, and the names of the other computers
// that back up to the same backup as that pass found them.
struct LastGood {
  uint64_t time = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::vector<std::string> others = {};
  bool operator==(const LastGood&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<LastGood>("LastGood", field("time", &LastGood::time, required),
                            field("files", &LastGood::files, required),
                            field("bytes", &LastGood::bytes, required),
                            field("others", &LastGood::others, defaulted, omit_empty));
  }
};

// The progress of the first backup of a selection of folders. `of` is the
// fingerprint of the folders and rules the totals were measured for.
struct FirstBackup {
  Id16 of{};
  std::optional<uint64_t> total;  // none until measured
  uint64_t done = 0;
  bool operator==(const FirstBackup&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<FirstBackup>("FirstBackup", field("of", &FirstBackup::of, required),
                               field("total", &FirstBackup::total, none),
                               field("done", &FirstBackup::done, required));
  }
};

// A new version on trial.
struct Trial {
  std::string version;
  uint32_t starts = 0;         // agent starts during the trial
  uint32_t failed_passes = 0;  // failed passes in a row during the trial
  bool operator==(const Trial&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Trial>("Trial", field("version", &Trial::version, required),
                         field("starts", &Trial::starts, required),
                         field("failed_passes", &Trial::failed_passes, required));
  }
};

// The last time the system went back from a new version.
struct WentBack {
  std::string from;
  std::string to;
  std::string why;
  uint64_t time = 0;
  bool operator==(const WentBack&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<WentBack>("WentBack", field("from", &WentBack::from, required),
                            field("to", &WentBack::to, required),
                            field("why", &WentBack::why, required),
                            field("time", &WentBack::time, required));
  }
};

// The program the agent last started as: its version, what it was built
// from, and the digest of its content, which tells apart two builds that
// show the same words.
struct RunningProgram {
  std::string version;
  std::string origin;
  std::string digest;
  bool operator==(const RunningProgram&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<RunningProgram>("RunningProgram",
                                  field("version", &RunningProgram::version, required),
                                  field("origin", &RunningProgram::origin, required),
                                  field("digest", &RunningProgram::digest, required));
  }
};

// The last signed instruction accepted, exactly as received.
struct Kept {
  std::string envelope;
  uint64_t accepted = 0;
  bool operator==(const Kept&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Kept>("Kept", field("envelope", &Kept::envelope, required),
                        field("accepted", &Kept::accepted, required));
  }
};

// One external drive the agent knows. `path` is a path field: a mount point
// that is not UTF-8 cannot be written.
struct KnownDrive {
  std::string id;
  std::string name;
  std::filesystem::path path;
  uint64_t last_seen = 0;
  bool here = false;
  std::vector<std::string> seen;  // kinds of notice already given
  bool left = false;              // its files have left the backup
  bool operator==(const KnownDrive&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    using D = KnownDrive;
    return record<D>("Record", field("id", &D::id, required), field("name", &D::name, required),
                     field("path", &D::path, required),
                     field("last_seen", &D::last_seen, required),
                     field("here", &D::here, required), field("seen", &D::seen, defaulted),
                     field("left", &D::left, defaulted));
  }
};

}  // namespace ferrolune::records

// The skipped note's groups are the tally's own (excludes::SkipGroup, with its
// stored form beside it).
