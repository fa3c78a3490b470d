// Arbitrary text read as every record kind of the agent and the front end,
// from text and, parsed first, from a value.
//
// Reading refuses cleanly or gives a record. A record that was read must
// write in every form it has (everything read is valid UTF-8), and what it
// writes must read back and write the same text again: a record that changes
// on its way through a file would be saved as something else next time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/command.h"
#include "core/records/frontend_input.h"
#include "core/records/notes.h"
#include "core/records/replies.h"
#include "core/records/restore_requests.h"
#include "core/records/settings.h"
#include "core/records/status.h"
#include "core/restore/history_results.h"
#include "core/upkeep/check_report.h"
#include "core/upkeep/prune_report.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ferrolune::fuzz::check;
using namespace ferrolune;

template <class R>
void writes_back_the_same(const R& r) {
  auto compact = json::serialize_json(r);
  check(compact.has_value());
  auto again = json::deserialize_json<R>(*compact);
  check(again.has_value());
  check(json::serialize_json(*again).value() == *compact);

  auto pretty = json::serialize_json_pretty(r);
  check(pretty.has_value());
  auto from_pretty = json::deserialize_json<R>(*pretty);
  check(from_pretty.has_value());
  check(json::serialize_json(*from_pretty).value() == *compact);

  auto value = json::serialize_value(r);
  check(value.has_value());
  auto from_value = json::deserialize_value<R>(std::move(*value));
  check(from_value.has_value());
  check(json::serialize_json(*from_value).value() == *compact);
}

// A record kept in files or sent as values: read from text and from a value.
template <class R>
void round_trip(std::string_view text) {
  if (auto r = json::deserialize_json<R>(text)) writes_back_the_same(*r);
  if (auto v = json::parse(text)) {
    if (auto r = json::deserialize_value<R>(std::move(*v))) writes_back_the_same(*r);
  }
}

// A record that is only ever read from text (a request): reading must not
// crash, whatever it is given.
template <class R>
[[maybe_unused]] void read_only(std::string_view text) {
  (void)json::deserialize_json<R>(text);
}

// Input read through its own reader: the front end's, which also refuse
// input that is not UTF-8, and the agent's request reader, which also takes
// a path's exact bytes out of base64.
template <auto reader>
void read_input(std::string_view text) {
  (void)reader(text);
}

// One line per record kind.
void (*const kKinds[])(std::string_view) = {
    round_trip<config::Config>,         round_trip<config::StoreConfig>,
    round_trip<config::S3Config>,       round_trip<config::S3File>,
    round_trip<config::Window>,         round_trip<config::TimeOfDay>,
    round_trip<config::BlockedNetwork>, round_trip<config::DriveChoice>,
    read_input<records::read_command>,
    round_trip<records::Outcome>,       round_trip<check::CheckReport>,
    round_trip<retention::PruneReport>, round_trip<records::RestoreStatus>,
    round_trip<records::UninstallPlan>, round_trip<records::DoctorItem>,
    round_trip<records::FootprintItem>, round_trip<records::DeviceInfo>,
    round_trip<history::FileHistory>,   round_trip<history::Found>,
    round_trip<records::LastCheck>,     round_trip<records::LastGood>,
    round_trip<records::FirstBackup>,   round_trip<records::Trial>,
    round_trip<records::WentBack>,      round_trip<records::Kept>,
    round_trip<records::RunningProgram>,
    round_trip<std::vector<records::KnownDrive>>,
    round_trip<std::vector<excludes::SkipGroup>>,
    round_trip<std::vector<repo::Snapshot>>,
    round_trip<records::RestoreStopped>,
    round_trip<records::StatusReply>,
    round_trip<records::FileRestoreReply>,
    round_trip<records::SnapshotsReply>,
    round_trip<records::ActivityReply>,
    read_only<records::SearchRequest>,
    read_only<records::ActivityRequest>,
    read_only<records::RestoreRequest>,
    read_input<records::sign_in_answers_from>,
    read_input<records::handover_from>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto kind : kKinds) kind(text);
  return 0;
}
