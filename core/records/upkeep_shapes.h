// The requests and replies of the commands that run the backup, look after
// it and report on this computer's copy: `quit`, `run`, `saved`, `trust`,
// `reclaim`, `billing`, `skipped`, `footprint`, `doctor`, `check` (their
// rows in shapes.h; `prune` answers with the prune's own report). Those that ask nothing but their name send `NoKeys`
// (settings_requests.h).
//
// Contract: keys the request line types (`path`, `dest`: exact bytes taken
// from their `_base64` twin, command.h) keep their rules; every other key
// is lenient, as the agent has always taken it. Replies are written as
// JSON values, keys in byte order; every reply field reads leniently, so
// that the front end takes what a reply holds and passes over the rest.
//
// Plain values; thread-safe as values are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json_record.h"
#include "core/records/replies.h"
#include "core/upkeep/check_report.h"

namespace ferrolune::records {

// `run`: only JSON true asks for a full walk; left out when not asked.
struct RunRequest {
  std::optional<bool> full;

  bool operator==(const RunRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<RunRequest>("RunRequest", lenient("full", &RunRequest::full, omit_none));
  }
};

// What holds backups now: its key (`reason`), the sentence for people, and
// when it ends by itself (null when it doesn't).
struct Hold {
  std::optional<std::string> note;
  std::string reason;
  std::optional<uint64_t> until;

  bool operator==(const Hold&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<Hold>("Hold", lenient("note", &Hold::note), lenient("reason", &Hold::reason),
                        lenient("until", &Hold::until)).object_only();
  }
};

// `run`: what holds backups now (null when nothing does), and why the last
// pass failed when it did (left out when it didn't).
struct RunReply {
  std::optional<Hold> hold;
  bool ok = true;
  std::optional<std::string> last_error;

  static constexpr auto json_form() {
    using namespace json;
    return record<RunReply>("RunReply", lenient("hold", &RunReply::hold),
                            lenient("last_error", &RunReply::last_error, omit_none),
                            lenient("ok", &RunReply::ok)).object_only();
  }
};

// `backup-now --json` when the agent takes the pass: what was asked (a full
// walk or not, in the background), what holds it, and why the last pass
// failed; every key always written, so that a script reads one shape.
struct BackupNowShown {
  bool full = false;
  std::optional<Hold> hold;
  bool in_background = true;
  std::optional<std::string> last_error;

  static constexpr auto json_form() {
    using namespace json;
    using S = BackupNowShown;
    return record<S>("BackupNowShown", lenient("full", &S::full), lenient("hold", &S::hold),
                     lenient("in_background", &S::in_background),
                     lenient("last_error", &S::last_error)).object_only();
  }
};

// `saved`: the file asked about, as its bytes.
struct SavedRequest {
  std::optional<std::string> path;

  bool operator==(const SavedRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<SavedRequest>("SavedRequest", field("path", &SavedRequest::path, none));
  }
};

// `saved`: whether this computer's newest snapshot (`seq`, once it has one)
// holds the file, and the saved modification time when it does.
struct SavedReply {
  bool found = false;
  std::optional<int64_t> mtime_ns;
  std::optional<uint64_t> seq;

  bool operator==(const SavedReply&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using R = SavedReply;
    return record<R>("SavedReply", lenient("found", &R::found),
                     lenient("mtime_ns", &R::mtime_ns, omit_none),
                     lenient("seq", &R::seq, omit_none)).object_only();
  }
};

// `trust`: how many snapshots storage holds once accepted.
struct TrustReply {
  uint64_t snapshots = 0;

  static constexpr auto json_form() {
    using namespace json;
    return record<TrustReply>("TrustReply", lenient("snapshots", &TrustReply::snapshots))
        .object_only();
  }
};

// `footprint`, and `reclaim` with what it gave back: the state folder's
// disk use row by row, its total and the part that may be given back.
struct Footprint {
  std::optional<uint64_t> freed_bytes;  // `reclaim` only
  std::vector<FootprintItem> items;
  uint64_t reclaimable_bytes = 0;
  uint64_t total_bytes = 0;

  static constexpr auto json_form() {
    using namespace json;
    using R = Footprint;
    return record<R>("Footprint", lenient("freed_bytes", &R::freed_bytes, omit_none),
                     lenient("items", &R::items),
                     lenient("reclaimable_bytes", &R::reclaimable_bytes),
                     lenient("total_bytes", &R::total_bytes)).object_only();
  }
};

// `billing`: the hosted account's billing page.
struct BillingReply {
  std::string url;

  static constexpr auto json_form() {
    using namespace json;
    return record<BillingReply>("BillingReply", lenient("url", &BillingReply::url)).object_only();
  }
};

// One reason the rules left things out, as `skipped` shows it: what it left
// out, a few examples (`models`, `largest`), and whether the person may turn
// the rule off.
struct SkippedGroup {
  uint64_t bytes = 0;
  bool can_turn_off = false;
  uint64_t files = 0;
  uint64_t folders = 0;
  std::vector<std::pair<std::string, uint64_t>> largest;  // each as [path, bytes]
  std::vector<std::pair<std::string, uint64_t>> models;
  std::string reason;

  bool operator==(const SkippedGroup&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using G = SkippedGroup;
    return record<G>("SkippedGroup", lenient("bytes", &G::bytes),
                     lenient("can_turn_off", &G::can_turn_off), lenient("files", &G::files),
                     lenient("folders", &G::folders), lenient("largest", &G::largest),
                     lenient("models", &G::models), lenient("reason", &G::reason))
        .object_only();
  }
};

// A large file waiting for the person's OK.
struct LargeWaitingFile {
  uint64_t bytes = 0;
  std::string path;

  bool operator==(const LargeWaitingFile&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using L = LargeWaitingFile;
    return record<L>("LargeWaitingFile", lenient("bytes", &L::bytes), lenient("path", &L::path))
        .object_only();
  }
};

// A folder marked to be left out, waiting for an OK, and why.
struct PathAndWhy {
  std::string path;
  std::string why;

  bool operator==(const PathAndWhy&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<PathAndWhy>("PathAndWhy", lenient("path", &PathAndWhy::path),
                              lenient("why", &PathAndWhy::why)).object_only();
  }
};

// `skipped`: what the rules leave out, by reason, the person's own choices
// and the lists waiting for an OK. The groups and lists are made by their
// owners in the agent (agent/state/reply_lists.h).
struct SkippedReply {
  std::vector<std::string> excluded;
  std::vector<SkippedGroup> groups;
  std::vector<std::string> included;
  std::vector<LargeWaitingFile> large;
  std::vector<PathAndWhy> marked;
  std::vector<std::string> rules_off;

  static constexpr auto json_form() {
    using namespace json;
    using R = SkippedReply;
    return record<R>("SkippedReply", lenient("excluded", &R::excluded),
                     lenient("groups", &R::groups), lenient("included", &R::included),
                     lenient("large", &R::large), lenient("marked", &R::marked),
                     lenient("rules_off", &R::rules_off)).object_only();
  }
};

// `doctor`: the report written into the folder `dest`, or handed back whole
// without one.
struct DoctorRequest {
  std::optional<std::string> dest;

  bool operator==(const DoctorRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<DoctorRequest>("DoctorRequest",
                                 field("dest", &DoctorRequest::dest, defaulted, omit_none));
  }
};

// `doctor`: its checks and the note for support, with the file the report
// went to (null when none was asked for) or, without one, the report itself.
struct DoctorReply {
  std::vector<DoctorItem> checks;
  std::string note;
  std::optional<std::string> path;
  std::optional<std::string> report;

  static constexpr auto json_form() {
    using namespace json;
    using R = DoctorReply;
    return record<R>("DoctorReply", lenient("checks", &R::checks), lenient("note", &R::note),
                     lenient("path", &R::path), lenient("report", &R::report, omit_none))
        .object_only();
  }
};

// `check`: the share of packs to read; none takes the agent's own.
struct CheckRequest {
  std::optional<double> sample;

  bool operator==(const CheckRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<CheckRequest>("CheckRequest", field("sample", &CheckRequest::sample, none));
  }
};

// What `check` says beside its report: whether nothing wrong was found and
// whether it finished, or, in the report's place, what failed.
struct CheckOutcome {
  std::optional<std::string> error;
  bool finished = false;
  bool ok = false;

  static constexpr auto json_form() {
    using namespace json;
    using R = CheckOutcome;
    return record<R>("CheckOutcome", lenient("error", &R::error, omit_none),
                     lenient("finished", &R::finished), lenient("ok", &R::ok));
  }
};

// `check`: the report's keys and the outcome's in one object. Read back, an
// object with an `error` text is the failure; anything else must read as
// the report.
struct CheckReply {
  std::optional<check::CheckReport> report;  // none when the check failed
  CheckOutcome outcome;

  struct Form {
    void write(json::Writer& w, const CheckReply& r) const;
    bool read(json::Input& in, CheckReply& out) const;
  };
  static constexpr Form json_form() { return {}; }
};

inline void CheckReply::Form::write(json::Writer& w, const CheckReply& r) const {
  w.begin_object();
  if (r.report) json::kForm<check::CheckReport>.write_members(w, *r.report);
  json::kForm<CheckOutcome>.write_members(w, r.outcome);
  w.end_object();
}

inline bool CheckReply::Form::read(json::Input& in, CheckReply& out) const {
  if (in.peek() == json::Type::Object) {
    in.save();
    if (!json::kForm<CheckOutcome>.read(in, out.outcome)) return false;
    in.restore();
    if (out.outcome.error) return in.skip_value();
  }
  check::CheckReport report;
  if (!json::kForm<check::CheckReport>.read(in, report)) return false;
  out.report = std::move(report);
  return true;
}

}  // namespace ferrolune::records
