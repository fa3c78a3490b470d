// The waiting agent's status reply byte for byte, in each state it reports:
// storage out of reach with nothing noted, a full disk with a pause and the
// notes of earlier passes, a first backup under way while another process
// holds the backup, and settings that don't read, each listed in `problems`
// as well. The app and the front end read these bytes; they must not change
// when the reply's code does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/shared/agent_notes.h"
#include "agent/shared/paused_note.h"
#include "agent/state/startup_state.h"
#include "agent/state/status_reply.h"
#include "agent/state/waiting.h"
#include "core/backup/surroundings.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "core/state/save.h"
#include "core/state/views.h"
#include "tests/support/memory_anchor.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kNow = 1'700'000'000;

void replace_all(std::string& text, std::string_view token, std::string_view by) {
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size())) {
    text.replace(at, token.size(), by);
  }
}

// Every key a waiting agent writes, in byte order; the $ tokens are the
// values each case or this machine decides.
constexpr std::string_view kShape =
    R"({"encrypted":true,"engine_path":$ENGINE,"first_backup":$FIRST,)"
    R"("full_disk_access":$ACCESS,"hosted":false,"key_fingerprint":$KEY,"last_check":$CHECK,)"
    R"("last_error":$REASON,"last_success":$SUCCESS,"last_verified":$VERIFIED,)"
    R"("paused_until":$PAUSED,"pid":$PID,$PROBLEMS"protected_bytes":$BYTES,"protected_files":$FILES,)"
    R"("queued":false,"run":{"bytes_new":0,"bytes_read":0,"bytes_seen":0,"bytes_uploaded":0,)"
    R"("errors":0,"files_read":0,"files_seen":0,"skipped":0},)"
    R"("settings_note":$NOTE,"settings_waiting":false,"state":$STATE,"storage_failed":$FAILED,)"
    R"("unreadable":[],)"
    R"("upkeep_error":null,"version":"9.9.9",$WAITS"waiting_for_space":$SPACE,)"
    R"("waiting_for_storage":true})";

class WaitingStatus : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(home / "Documents");
    config.host = "test-host";
    config.sources = {home / "Documents"};
    config.only_sources = true;
    ASSERT_TRUE(config::save(config, home));
  }

  std::string written() {
    const WaitingPlace place{*keys, home, anchor, "9.9.9", kNow};
    return json::write_compact(json::serialize_value(waiting_status(place, waiting)).value());
  }

  // The shape with what this machine and this run decide spliced in.
  std::string machine_shape() {
    std::string text(kShape);
    const std::optional<bool> access = surroundings::full_disk_access();
    const std::optional<std::string> engine = engine_path();
    const std::optional<std::string> note = settings_view(home).note;
    replace_all(text, "$PID", std::to_string(::getpid()));
    replace_all(text, "$ENGINE", engine ? json::Value(*engine).dump() : "null");
    replace_all(text, "$ACCESS", access ? (*access ? "true" : "false") : "null");
    replace_all(text, "$KEY", json::Value(keys->fingerprint()).dump());
    replace_all(text, "$NOTE", note ? json::Value(*note).dump() : "null");
    return text;
  }

  void pause_after_earlier_passes() {
    write_paused_until(folder, *keys, anchor, kNow + 600);
    write_last_good(folder, {kNow - 3600, 12, 4096});
    records::LastCheck check;
    check.time = kNow - 86'400;
    check.ok = true;
    check.packs_read = 3;
    write_last_check(folder, check);
    write_time_note(folder, note::kLastVerified, kNow - 86'400);
  }

  void note_first_backup() {
    auto rules = config::excludes(config, home);
    ASSERT_TRUE(rules) << rules.error().full();
    const Id16 of = first_backup_key(*keys, config::roots(config), *rules);
    write_first_backup(folder, {.of = of, .total = 900, .done = 100});
  }

  void break_settings() {
    std::ofstream(folder / "config.json") << "{";
    ASSERT_NE(settings_view(home).note, std::nullopt);
  }

  ferrolune::testing::TempDir dir;
  fs::path home = dir / "home";
  fs::path folder = home / "Library/Application Support/Ferrolune";
  config::Config config;
  std::shared_ptr<const keys::Keys> keys =
      std::make_shared<const keys::Keys>(keys::Keys::generate());
  ferrolune::testing::MemoryAnchor anchor;
  Waiting waiting;
};

TEST_F(WaitingStatus, EachStateItReportsByteForByte) {
  using Values = std::vector<std::pair<std::string_view, std::string_view>>;
  const Values nothing_noted{{"$FIRST", "null"},   {"$CHECK", "null"},   {"$SUCCESS", "null"},
                             {"$VERIFIED", "null"}, {"$PAUSED", "null"},  {"$BYTES", "0"},
                             {"$FILES", "0"},       {"$STATE", R"("idle")"},
                             {"$FAILED", "false"},  {"$WAITS", ""}};
  struct Case {
    std::string_view name;
    void (WaitingStatus::*setup)();
    std::optional<std::string> reason;  // the last attempt's
    StorageTrouble trouble = StorageTrouble::kNone;
    bool disk_full;
    std::string_view error;  // last_error as written
    Values values;           // over nothing_noted
    std::optional<std::string_view> awaited = std::nullopt;
  };
  const Case cases[] = {
      {"storage out of reach, nothing noted", nullptr, std::nullopt, StorageTrouble::kNone, false,
       R"("Ferrolune can't reach your backup right now, so nothing is being saved. It keeps trying by itself. If your backup is on a drive, plug the drive in.")",
       {}},
      {"storage refused the keys", nullptr, "Storage refused this computer's keys.",
       StorageTrouble::kKeysRefused, false, R"("Storage refused this computer's keys.")",
       {{"$FAILED", "true"}, {"$WAITS", R"("waiting_for":"storage to take this computer's keys",)"}},
       kWaitingForKeys},
      // The first backup's note is passed over once a backup has succeeded.
      {"a full disk, paused, after earlier passes", &WaitingStatus::pause_after_earlier_passes,
       "storage said no", StorageTrouble::kOther, true,
       R"("This disk is full, so nothing is being saved. Free up some space and backups start again by themselves.")",
       {{"$CHECK", R"({"blobs_verified":0,"cold_pending":false,"cold_read":0,"finished":true,)"
                   R"("ok":true,"packs_read":3,"problem":null,"since":0,"stuck":false,)"
                   R"("time":1699913600})"},
        {"$SUCCESS", "1699996400"}, {"$VERIFIED", "1699913600"}, {"$PAUSED", "1700000600"},
        {"$BYTES", "4096"}, {"$FILES", "12"}, {"$STATE", R"("paused")"}}},
      {"a first backup under way, the backup busy", &WaitingStatus::note_first_backup,
       "another process holds it", StorageTrouble::kNone, false, R"("another process holds it")",
       {{"$FIRST", R"({"bytes_done":100,"bytes_total":900})"}}},
      // Not hosted, nothing waiting, and the settings' note ($NOTE).
      {"settings that don't read", &WaitingStatus::break_settings, "config.json doesn't read",
       StorageTrouble::kNone, false, R"("config.json doesn't read")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ferrolune::testing::TempDir fresh;
    home = fresh / "home";
    folder = home / "Library/Application Support/Ferrolune";
    SetUp();
    if (c.setup) (this->*c.setup)();
    waiting.reason.set(c.reason);
    waiting.trouble = c.trouble;
    waiting.awaited.set(c.awaited);
    waiting.disk_full = c.disk_full;
    std::string want = machine_shape();
    for (const auto& [token, value] : c.values) replace_all(want, token, value);
    for (const auto& [token, value] : nothing_noted) replace_all(want, token, value);
    replace_all(want, "$REASON", c.error);
    // What keeps the backup shut is a problem, as a running agent's are.
    replace_all(want, "$PROBLEMS", fmt::format(R"("problems":[{{"path":"","why":{}}}],)", c.error));
    replace_all(want, "$SPACE", c.disk_full ? "true" : "false");
    const std::string got = written();
    EXPECT_EQ(got, want);
    // The front end reads it into the same record, which writes it unchanged.
    auto read = json::deserialize_json<records::StatusReply>(got);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(json::write_compact(json::serialize_value(*read).value()), got);
  }
}

}  // namespace
}  // namespace ferrolune::daemon
