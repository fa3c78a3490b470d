// What each command of the protocol (protocol.h) carries: its `Request`, the
// record read from the request line, and its `Reply`, the record written
// back. Both peers name them through `RequestOf<Cmd>` and `ReplyOf<Cmd>`, so
// that a key renamed on one side fails to build on the other instead of
// failing at run time.
//
// The compile-time check below holds every row to naming both, each a
// record with a JSON form.
//
// Types only; thread-safe.
#pragma once

#include <utility>

#include "core/json/json_record.h"
#include "core/records/listing.h"
#include "core/records/protocol.h"
#include "core/records/restore_requests.h"
#include "core/records/settings_requests.h"
#include "core/records/status.h"
#include "core/records/upkeep_shapes.h"
#include "core/upkeep/prune_report.h"

namespace ferrolune::records {

// Left undefined: a row without its shape fails the check below.
template <Cmd C>
struct Shape;

template <class Req, class Rep>
struct ShapeOf {
  using Request = Req;
  using Reply = Rep;
};

template <> struct Shape<Cmd::Ls> : ShapeOf<LsRequest, LsReply> {};
template <> struct Shape<Cmd::Run> : ShapeOf<RunRequest, RunReply> {};
template <> struct Shape<Cmd::Quit> : ShapeOf<NoKeys, OkReply> {};
template <> struct Shape<Cmd::Pause> : ShapeOf<PauseRequest, StatusReply> {};
template <> struct Shape<Cmd::Saved> : ShapeOf<SavedRequest, SavedReply> {};
template <> struct Shape<Cmd::Trust> : ShapeOf<NoKeys, TrustReply> {};
template <> struct Shape<Cmd::Prune> : ShapeOf<NoKeys, retention::PruneReport> {};
template <> struct Shape<Cmd::Check> : ShapeOf<CheckRequest, CheckReply> {};
template <> struct Shape<Cmd::Status> : ShapeOf<NoKeys, StatusReply> {};
template <> struct Shape<Cmd::Resume> : ShapeOf<NoKeys, StatusReply> {};
template <> struct Shape<Cmd::Search> : ShapeOf<SearchRequest, history::Found> {};
template <> struct Shape<Cmd::Doctor> : ShapeOf<DoctorRequest, DoctorReply> {};
template <> struct Shape<Cmd::RuleOn> : ShapeOf<RuleRequest, StatusReply> {};
template <> struct Shape<Cmd::RuleOff> : ShapeOf<RuleRequest, StatusReply> {};
template <> struct Shape<Cmd::Reclaim> : ShapeOf<NoKeys, Footprint> {};
template <> struct Shape<Cmd::Billing> : ShapeOf<NoKeys, BillingReply> {};
template <> struct Shape<Cmd::Skipped> : ShapeOf<NoKeys, SkippedReply> {};
template <> struct Shape<Cmd::Restore> : ShapeOf<RestoreRequest, RestoreStatus> {};
template <> struct Shape<Cmd::Versions> : ShapeOf<VersionsRequest, history::FileHistory> {};
template <> struct Shape<Cmd::Activity> : ShapeOf<ActivityRequest, ActivityReply> {};
template <> struct Shape<Cmd::DriveAdd> : ShapeOf<IdRequest, StatusReply> {};
template <> struct Shape<Cmd::Snapshots> : ShapeOf<NoKeys, SnapshotsReply> {};
template <> struct Shape<Cmd::Footprint> : ShapeOf<NoKeys, Footprint> {};
template <> struct Shape<Cmd::Conditions> : ShapeOf<ConditionsRequest, StatusReply> {};
template <> struct Shape<Cmd::DriveSkip> : ShapeOf<IdRequest, StatusReply> {};
template <> struct Shape<Cmd::QuietHours> : ShapeOf<QuietHoursRequest, StatusReply> {};
template <> struct Shape<Cmd::IncludeAdd> : ShapeOf<FolderRequest, StatusReply> {};
template <> struct Shape<Cmd::ExcludeAdd> : ShapeOf<FolderRequest, StatusReply> {};
template <> struct Shape<Cmd::TrustClock> : ShapeOf<NoKeys, StatusReply> {};
template <> struct Shape<Cmd::AccessCheck> : ShapeOf<NoKeys, StatusReply> {};
template <> struct Shape<Cmd::RestoreFile> : ShapeOf<RestoreRequest, FileRestoreReply> {};
template <> struct Shape<Cmd::NetworkBlock> : ShapeOf<NetworkBlockRequest, StatusReply> {};
template <> struct Shape<Cmd::RestorePause> : ShapeOf<NoKeys, OkReply> {};
template <> struct Shape<Cmd::IncludeRemove> : ShapeOf<FolderRequest, StatusReply> {};
template <> struct Shape<Cmd::ExcludeRemove> : ShapeOf<FolderRequest, StatusReply> {};
template <> struct Shape<Cmd::UninstallPlan> : ShapeOf<NoKeys, UninstallPlan> {};
template <> struct Shape<Cmd::RestoreStatus> : ShapeOf<NoKeys, RestoreStatus> {};
template <> struct Shape<Cmd::RestoreResume> : ShapeOf<NoKeys, OkReply> {};
template <> struct Shape<Cmd::RestoreCancel> : ShapeOf<NoKeys, OkReply> {};
template <> struct Shape<Cmd::NetworkUnblock> : ShapeOf<IdRequest, StatusReply> {};
template <> struct Shape<Cmd::SettingsAccept> : ShapeOf<NoKeys, StatusReply> {};
template <> struct Shape<Cmd::SettingsRestore> : ShapeOf<NoKeys, StatusReply> {};
template <> struct Shape<Cmd::DriveNoticeSeen> : ShapeOf<IdRequest, StatusReply> {};
template <> struct Shape<Cmd::ContinueAsThisMac> : ShapeOf<NoKeys, StatusReply> {};

template <Cmd C>
using RequestOf = typename Shape<C>::Request;
template <Cmd C>
using ReplyOf = typename Shape<C>::Reply;

// The request the front end sends for a command with a record of its own:
// the record's keys and `cmd`, in byte order, a path that isn't UTF-8 with
// its exact bytes beside it.
template <Cmd C>
json::Value request_of(const RequestOf<C>& request) {
  json::Value keys = json::serialize_value(request).value_or(json::Value::object());
  keys["cmd"] = name_of(C);
  return with_exact_paths(std::move(keys));
}

namespace detail {

template <Cmd C>
concept Shaped = requires {
  typename Shape<C>::Request;
  typename Shape<C>::Reply;
} && json::HasForm<RequestOf<C>> && json::HasForm<ReplyOf<C>>;

template <size_t... I>
constexpr bool all_shaped(std::index_sequence<I...>) {
  return (Shaped<static_cast<Cmd>(I)> && ...);
}

}  // namespace detail

static_assert(detail::all_shaped(std::make_index_sequence<kCommands.size()>{}),
              "every command names its request and its reply, each a record with a JSON form");

}  // namespace ferrolune::records
