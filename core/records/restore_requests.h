// The requests and replies of the commands that look into the backup's past
// and bring it back: `snapshots`, `versions`, `search`, `activity`,
// `restore`, `restore_file` and the restore's run control
// (`restore_pause`, `restore_resume`, `restore_cancel`; `restore_status`
// answers with the restore status itself, replies.h).
//
// Contract: `seq`, `snapshot`, `path`, `dest` and `wait` are the request
// line's typed keys (command.h: of the right type or the request fails, a
// path's exact bytes taken from its `_base64` twin); `query`, `limit` and
// `days` are lenient (a value of another type reads as not given, the last
// of a repeated key counts), as the agent has always taken them. Written by
// the front end with `cmd` beside them, keys in byte order, an absent
// optional as null. The replies' keys the front end never read are
// defaulted on reading, so that a reply holding only what the front end
// uses still reads.
//
// Plain values; thread-safe as values are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json_record.h"
#include "core/records/activity_entry.h"
#include "core/records/replies.h"
#include "core/repo/snapshot.h"
#include "core/restore/history_results.h"

namespace ferrolune::records {

// One snapshot in the short list the app shows.
struct SnapshotShown {
  uint64_t seq = 0;
  uint64_t time = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;

  bool operator==(const SnapshotShown&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using S = SnapshotShown;
    return record<S>("SnapshotShown", field("seq", &S::seq, required),
                     field("time", &S::time, required), field("files", &S::files, required),
                     field("bytes", &S::bytes, required));
  }
};

// Every snapshot as stored, lowest seq first, and the short list the app
// shows, newest first. A reply without `records` is no answer, not an
// empty backup. `own`: the ids of the snapshots this computer saved (under
// this set-up or an earlier one of it), so that the front end can name the
// computer of every other one; none from an agent that didn't say.
struct SnapshotsReply {
  std::vector<repo::Snapshot> records;
  std::vector<SnapshotShown> snapshots;
  std::optional<std::vector<std::string>> own;

  static constexpr auto json_form() {
    using namespace json;
    return record<SnapshotsReply>("SnapshotsReply",
                                  field("records", &SnapshotsReply::records, required),
                                  field("snapshots", &SnapshotsReply::snapshots, defaulted),
                                  field("own", &SnapshotsReply::own, defaulted, omit_none));
  }
};

// The saved versions of one path.
struct VersionsRequest {
  std::optional<std::string> path;

  bool operator==(const VersionsRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<VersionsRequest>("VersionsRequest",
                                   field("path", &VersionsRequest::path, none));
  }
};

// Saved names matching `query`, at most `limit` of them, at the snapshot
// `seq` (narrowed by the id prefix `snapshot`) or over this computer's.
struct SearchRequest {
  std::optional<uint64_t> limit;
  std::optional<std::string> query;
  std::optional<uint64_t> seq;
  std::optional<std::string> snapshot;

  bool operator==(const SearchRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using R = SearchRequest;
    return record<R>("SearchRequest", lenient("limit", &R::limit), lenient("query", &R::query),
                     field("seq", &R::seq, none), field("snapshot", &R::snapshot, none));
  }
};

// The recent entries of the activity record: at most `limit` of the last
// `days` days; the agent's own defaults for what isn't given.
struct ActivityRequest {
  std::optional<uint64_t> days;
  std::optional<uint64_t> limit;

  bool operator==(const ActivityRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using R = ActivityRequest;
    return record<R>("ActivityRequest", lenient("days", &R::days), lenient("limit", &R::limit));
  }
};

// The entries asked for, newest first.
struct ActivityReply {
  std::vector<activity::Entry> entries;

  static constexpr auto json_form() {
    using namespace json;
    return record<ActivityReply>("ActivityReply",
                                 field("entries", &ActivityReply::entries, required));
  }
};

// Everything (`restore`) or one path (`restore_file`) of the snapshot `seq`
// (narrowed by the id prefix `snapshot`) or of the newest, into `dest`;
// `restore` answers once it is done only with `wait`.
struct RestoreRequest {
  std::optional<std::string> dest;
  std::optional<std::string> path;
  std::optional<uint64_t> seq;
  std::optional<std::string> snapshot;
  bool wait = false;

  bool operator==(const RestoreRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using R = RestoreRequest;
    return record<R>("RestoreRequest", field("dest", &R::dest, none), field("path", &R::path, none),
                     field("seq", &R::seq, none), field("snapshot", &R::snapshot, none),
                     field("wait", &R::wait, defaulted));
  }
};

// One path restored: how it ended, the computer it came from when the
// person is to be told, and the note that came with the choice of snapshot.
struct FileRestored {
  std::optional<std::string> from;
  std::optional<std::string> note;
  Outcome outcome;

  bool operator==(const FileRestored&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using R = FileRestored;
    return record<R>("FileRestored", field("from", &R::from, none), field("note", &R::note, none),
                     field("outcome", &R::outcome, required));
  }
};

// A restore stopped part way answers as every failure does, its text under
// `error`, and says beside it what it left.
struct StoppedReply {
  std::string error;
  RestoreStopped stopped;

  bool operator==(const StoppedReply&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<StoppedReply>("StoppedReply", field("error", &StoppedReply::error, required),
                                field("stopped", &StoppedReply::stopped, required));
  }
};

// The `restore_file` reply: the path restored, or the stop.
using FileRestoreReply = std::variant<FileRestored, StoppedReply>;

// Written as the record it holds; read as the stop when the object has an
// `error`, else as the path restored.
struct FileRestoreForm {
  void write(json::Writer& w, const FileRestoreReply& reply) const;
  bool read(json::Input& in, FileRestoreReply& out) const;
};

constexpr FileRestoreForm json_form(json::Tag<FileRestoreReply>) { return {}; }

}  // namespace ferrolune::records
