// Records that the agent puts in its replies: the state of the restore job
// and how a restore ended, what uninstalling would do, the doctor's lines,
// the state folder's disk use, and the account's computers as the front end
// lists them. The reports of an integrity check and of a prune are the
// upkeep engine's own (core/upkeep/check_report.h, prune_report.h).
//
// Contract: every record here is written with json::serialize_value (keys in
// byte order, as every reply is assembled); `UninstallPlan` also as compact
// text. The front end reads back `Outcome` and `RestoreStopped` from the
// reply's value with json::deserialize_value, taking the declared defaults,
// so that replies of an agent that knows fewer keys still read.
// None of these records holds a `json::Path`: a text field that names a file
// is filled from the path with `path_text`, so a name that is not UTF-8
// shows as U+FFFD instead of failing the whole reply. Writing therefore
// cannot fail.
//
// Plain values; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/json/json_enums.h"
#include "core/records/path_text.h"
#include "core/store/cloud_session.h"
#include "core/repo/footprint.h"

namespace ferrolune::records {

// ---- How a restore ended ----

// Done, with nothing more to say: `quit` and the restore's pause, resume
// and cancel. Read leniently, as the front end always did.
struct OkReply {
  bool ok = true;

  static constexpr auto json_form() {
    using namespace json;
    return record<OkReply>("OkReply", lenient("ok", &OkReply::ok)).object_only();
  }
};

// Every file of the restore is in place.
struct Done {
  uint64_t files = 0;
  uint64_t bytes = 0;
  // Files that come from a copy marked not whole (it kept changing while it
  // was saved).
  uint64_t not_whole = 0;
  // Files that were in the destination under their final names, not as
  // saved, and were replaced; a reply that lacks it (an older agent's)
  // reads as none.
  uint64_t replaced = 0;
  // Symbolic links restored, which `files` doesn't count; none in a reply
  // that lacks it.
  uint64_t links = 0;
  // Of `files` and `bytes`: files found already as saved, left as they were;
  // none in a reply that lacks them.
  uint64_t in_place = 0;
  uint64_t in_place_bytes = 0;
  // Of `links`: links found already as saved; none in a reply that lacks it.
  uint64_t links_in_place = 0;
  // Where the first few `not_whole` files went; none in a reply that lacks
  // it (an older agent's), which the front end then doesn't name.
  std::vector<std::string> not_whole_paths = {};
  bool operator==(const Done&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<Done>("Done", field("files", &Done::files, required),
                        field("bytes", &Done::bytes, required),
                        field("not_whole", &Done::not_whole, defaulted),
                        field("replaced", &Done::replaced, defaulted),
                        field("links", &Done::links, defaulted),
                        field("in_place", &Done::in_place, defaulted),
                        field("in_place_bytes", &Done::in_place_bytes, defaulted),
                        field("links_in_place", &Done::links_in_place, defaulted),
                        field("not_whole_paths", &Done::not_whole_paths, defaulted, omit_empty));
  }
};

// Cold packs were asked back and are not all there yet; the restore has to
// be asked again later.
struct Waiting {
  uint64_t packs_pending = 0;
  uint64_t packs_total = 0;
  bool operator==(const Waiting&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<Waiting>("Waiting", field("packs_pending", &Waiting::packs_pending, required),
                           field("packs_total", &Waiting::packs_total, required));
  }
};

// Written {"Done": {...}} or {"Waiting": {...}}.
using Outcome = std::variant<Done, Waiting>;

constexpr auto json_form(json::Tag<Outcome>) {
  return json::externally_tagged<Outcome>("Outcome", json::variant<Done>("Done"),
                                          json::variant<Waiting>("Waiting"));
}

// A restore stopped part way (a person pressed Ctrl-C, the app cancelled
// it, the agent is stopping): what is done and what waits for the same
// restore to be run again, which keeps the whole files and replaces the
// ones it had begun.
struct RestoreStopped {
  uint64_t files = 0;  // planned; 0 when it stopped before planning ended
  uint64_t whole = 0;  // under their final names
  // Begun and not finished, under hidden temporary names below `partial_in`,
  // named as `partial_names` shows.
  uint64_t partial = 0;
  std::optional<std::string> partial_in;
  std::string partial_names;
  bool operator==(const RestoreStopped&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using S = RestoreStopped;
    return record<S>("RestoreStopped", field("files", &S::files, required),
                     field("whole", &S::whole, required), field("partial", &S::partial, required),
                     field("partial_in", &S::partial_in, none),
                     field("partial_names", &S::partial_names, defaulted));
  }
};

// ---- The restore job ----

// A restore of one path, running beside the agent's restore job: where it
// goes and how far it has got, for the front end that waits on it.
struct FileRestoreShown {
  std::string dest;
  std::string path;
  uint64_t files_done = 0;
  uint64_t files_total = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  bool operator==(const FileRestoreShown&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using S = FileRestoreShown;
    return record<S>("FileRestoreShown", lenient("dest", &S::dest), lenient("path", &S::path),
                     lenient("files_done", &S::files_done),
                     lenient("files_total", &S::files_total),
                     lenient("bytes_done", &S::bytes_done),
                     lenient("bytes_total", &S::bytes_total))
        .object_only();
  }
};

// The agent's one restore job in its present state. Every key but
// `stopped`, the file counts and `file_restores` is always written; a text
// or outcome that is not there as null. `stopped` is there only once a
// restore was stopped part way; the file counts once the restore has
// counted what it restores; `file_restores` (the restores of one path
// running now, which `restore_status` adds) only when there are any. The
// front end reads `from`, `note`, `outcome` and `stopped` back, and the
// counts while it waits: the rest read as their defaults when missing.
struct RestoreStatus {
  bool active = false;
  bool paused = false;
  std::optional<std::string> path;  // the path asked for
  std::optional<std::string> dest;  // where it restores to
  // The `host` of the chosen snapshot when the request named no `seq` and
  // that snapshot is another computer's.
  std::optional<std::string> from;
  std::optional<std::string> note;  // for people, with the choice of snapshot
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  std::optional<uint64_t> files_done;   // under their final names
  std::optional<uint64_t> files_total;  // planned
  bool waiting = false;  // the outcome is `Waiting`
  std::optional<std::string> finished;
  std::optional<std::string> error;  // the failure with its causes
  // Each file that could not be restored, and why.
  std::vector<std::pair<std::string, std::string>> failed;
  std::optional<Outcome> outcome;
  std::optional<RestoreStopped> stopped;
  std::vector<FileRestoreShown> file_restores;
  bool operator==(const RestoreStatus&) const = default;

  void set_path(const std::filesystem::path& p) { path = path_text(p); }
  void set_dest(const std::filesystem::path& p) { dest = path_text(p); }
  void add_failed(const std::filesystem::path& file, std::string why);
  // "{} files restored", and "; {} already as saved" when some were.
  void set_finished(uint64_t files, uint64_t in_place);
  // The failure as shown to the person (as_shown).
  void set_error(const Error& e);

  static constexpr auto json_form() {
    using namespace json;
    using S = RestoreStatus;
    return record<S>("RestoreStatus", field("active", &S::active, defaulted),
                     field("paused", &S::paused, defaulted), field("path", &S::path, none),
                     field("dest", &S::dest, none), field("from", &S::from, none),
                     field("note", &S::note, none), field("bytes_done", &S::bytes_done, defaulted),
                     field("bytes_total", &S::bytes_total, defaulted),
                     field("files_done", &S::files_done, defaulted, omit_none),
                     field("files_total", &S::files_total, defaulted, omit_none),
                     field("waiting", &S::waiting, defaulted),
                     field("finished", &S::finished, none), field("error", &S::error, none),
                     field("failed", &S::failed, defaulted), field("outcome", &S::outcome, none),
                     field("stopped", &S::stopped, defaulted, omit_none),
                     lenient_items("file_restores", &S::file_restores, omit_empty));
  }
};

// ---- Uninstalling ----

// One thing that uninstalling removes.
struct Removal {
  std::string what;                 // for people
  std::optional<std::string> path;  // where it is, for a file or folder

  static Removal at(std::string what, const std::filesystem::path& p) {
    return Removal{std::move(what), path_text(p)};
  }
  bool operator==(const Removal&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<Removal>("Removal", field("what", &Removal::what, required),
                           field("path", &Removal::path, none));
  }
};

// What uninstalling would remove and what would stay; `blocked` says why it
// cannot go ahead now, and is left out when it can.
struct UninstallPlan {
  std::vector<Removal> removes;
  std::vector<std::string> stays;  // one sentence each
  std::string word;                // typed by the user to go ahead
  std::optional<std::string> blocked;
  bool operator==(const UninstallPlan&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using U = UninstallPlan;
    return record<U>("UninstallPlan", field("removes", &U::removes, required),
                     field("stays", &U::stays, required), field("word", &U::word, required),
                     field("blocked", &U::blocked, defaulted, omit_none));
  }
};

// ---- Doctor and footprint ----

// A check's verdict, as a bool: only a yes is ok. The agent always gives
// one; a reply may come without one (or with one that isn't a boolean),
// which reads as none: a problem to show, and no key when written back, so
// that a check without a verdict is shown as such rather than dropping the
// reply that holds it.
struct Verdict {
  std::optional<bool> given;

  Verdict() = default;
  Verdict(bool ok) : given(ok) {}                  // NOLINT: implicit on purpose
  operator bool() const { return given == true; }  // NOLINT: implicit on purpose
  bool empty() const { return !given; }            // none given: left out when written
  friend bool operator==(const Verdict&, const Verdict&) = default;
  friend bool operator==(const Verdict& v, bool ok) { return v.given == ok; }

  // Its JSON kind: a boolean.
  struct Kind {
    using type = Verdict;
    static void write(json::Writer& w, const Verdict& v) { w.boolean(v); }
    static bool read(json::Input& in, Verdict& out) {
      bool ok = false;
      if (!in.read_bool(ok, "a boolean")) return false;
      out = ok;
      return true;
    }
  };
};

// One check of the doctor. Read leniently: a check with a member missing or
// of another type still shows, with what it holds.
struct DoctorItem {
  std::string name;  // what was checked
  Verdict ok;
  std::string note;  // what was found
  bool operator==(const DoctorItem&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<DoctorItem>(
        "DoctorItem", lenient("name", &DoctorItem::name),
        field<Lenient<Verdict::Kind>>("ok", &DoctorItem::ok, defaulted, omit_empty),
        lenient("note", &DoctorItem::note));
  }
};

// One row of the state folder's disk use, with the footprint's own form.
using FootprintItem = repo::Held;

// ---- The account's computers ----

// One computer of the hosted account, as the service sends it and the front
// end lists it.
using DeviceInfo = store::cloud::DeviceInfo;

}  // namespace ferrolune::records
