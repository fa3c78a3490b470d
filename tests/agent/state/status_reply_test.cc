// The status reply: its whole form for a crafted state, the rules of its
// notes and precedences as tables, and what it reads from a live state (the
// hold's pause, the job, the problems of the pass and from before, the first
// backup's progress).
#include "agent/state/status_reply.h"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "agent/state/coming.h"
#include "agent/state/hold.h"
#include "agent/state/reply_lists.h"
#include "agent/state/skip_tally.h"
#include "core/json/json_writer.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/agent/state/quiet_day.h"
#include "tests/core/state/time_zone.h"

namespace ferrolune::daemon {
namespace {

using testing::AgentFixture;

using ferrolune::testing::kJan10;

// One flag sets three: a finished check is also ok, and an unfinished one is also stuck, which is
// what brings up the overdue message in the error table below.
records::LastCheck check_at(uint64_t time, bool finished) {
  records::LastCheck c;
  c.time = time;
  c.ok = finished;
  c.finished = finished;
  c.stuck = !finished;
  return c;
}

// Noticed one minute before kJan10, which the whole reply shows as 1768003140.
repo::Copied copied(std::string kind) {
  repo::Copied c;
  c.kind = std::move(kind);
  c.noticed_unix = kJan10 - 60;
  return c;
}

// A view with something in every member.
StatusView crafted() {
  // Some members contradict each other on purpose, so the whole reply also shows which one wins: a
  // hold over a running backup, and a past success over a first backup.
  StatusView v;
  v.status.state = kBackingUp;
  v.status.paused_until = std::nullopt;
  v.status.last_success = kJan10 - 3600;
  v.status.latest_seq = 7;
  v.status.last_verified = kJan10 - 86'400;
  // 700 s is past the 600 s from which the clock note is given, yet less than an hour, so the note
  // says 0 hours.
  v.status.clock_skew = -700;
  // This text comes out twice: as upkeep_error and as the first of the problems, with an empty
  // path because it belongs to no file.
  v.status.upkeep_error = "storage said no";
  v.status.copied_from_host = "old-laptop";
  v.status.last_check = check_at(kJan10 - 86'400, true);
  v.status.last_check->packs_read = 3;
  v.status.protected_files = 10;
  v.status.protected_bytes = 2048;
  v.status.words_unconfirmed = true;
  // Left out of the reply, which shows null, because last_success above says that a backup has
  // already been completed.
  v.first_backup = records::FirstBackup{.of = {}, .total = std::nullopt, .done = 5};
  v.run.elapsed_seconds = 1.5;
  v.run.files_seen = 4;
  v.run.bytes_read = 100;
  v.problems = collect_path_whys({{"/a", "unreadable"}}, {}, kProblemsShown);
  v.copied = copied("cloned");
  v.conditions.on_battery = true;
  v.conditions.constrained_network = true;
  // Minutes since midnight: 22:00 to 07:00, a window that runs over midnight. At kJan10, 00:00, it
  // is active and next changes at 07:00, which is kJan10 + 25,200 = 1768028400.
  v.quiet_hours = config::Window{{22 * 60}, {7 * 60}};
  // A hold without an end. It turns the state into paused, though the status says that a backup is
  // running, and it leaves no time to promise for the next pass.
  v.hold = hold_shown(HoldReason{"metered_network", "Metered.", std::nullopt}, false, std::nullopt);
  // 365 days in seconds, shown as history_days.
  v.history_span = 31'536'000;
  // The network in use is also on the blocked list, so the reply marks it as blocked.
  v.networks = {{{"net-a", "Home"}}, "net-a"};
  v.large_files = 2;
  v.large_bytes = 300;
  v.marked = 1;
  v.access = Access::Unknown;
  v.instruction = json::Value{{"kind", "update"}};
  v.changed_folders = 3;
  v.changes_since = kJan10 - 10;
  // Only files is given a value, and only files is written: unset members of the summary are left
  // out and not shown as null.
  v.skipped_summary = records::SkippedSummary{};
  v.skipped_summary->files = 1;
  v.settings = {.hosted = false, .waiting = true, .note = "config.json needs fixing:"};
  v.control_paused = true;
  v.giving_way = true;
  v.auto_throttle = true;
  // The worker has a time five minutes ahead, but the reply's next_pass is null, because the hold
  // in front of it has no known end.
  v.next_pass = {kJan10 + 300, NextPassWhy::Credit, 1};
  v.upload_limit = 125'000;
  v.unreadable = {"index/bad"};
  // 45 s before midnight, so the note's words give the day before: 23:59 on 9 Jan 2026.
  v.storage_wait = StorageWait{"127.0.0.1:9000", kJan10 - 45};
  v.key_fingerprint = "abcd";
  v.engine_path = "/opt/ferrolune";
  v.pid = 42;
  v.version = "1.2.3";
  v.watch = WatchView{.watched = 29, .unwatched = false, .limit = 30};
  return v;
}

TEST(BuildStatus, TheWholeReplyInByteOrderOfItsKeys) {
  // The notes and the quiet hours are put in local time, so the zone is fixed; elsewhere the clock
  // times in the expected text would differ.
  ferrolune::testing::Zone utc("UTC");
  // The text is compared as a whole, so a key that is added, dropped, renamed or moved fails here.
  // A new member of the reply needs its place in this text, and a value in crafted() if it has one
  // to show.
  const std::string want =
      R"({"blocked_networks":[{"id":"net-a","name":"Home"}],)"
      R"("changes":{"folders":4,"next_pass":null,"note":"Changes are waiting for another network.","since":1768003190,"walk_owed":null},)"
      R"("clock_note":"This computer's clock is 0 hours behind, so times here may be off.",)"
      R"("clock_skew_seconds":-700,)"
      R"("copied":{"from_host":"old-laptop","kind":"cloned","note":"This computer looks like a copy of old-laptop. It now backs up on its own, with nothing uploaded twice.","noticed_unix":1768003140},)"
      R"("drives":[],"encrypted":true,"engine_path":"/opt/ferrolune","first_backup":null,)"
      R"("full_disk_access":null,"history_days":365,)"
      R"("hold":{"note":"Metered.","reason":"metered_network","until":null},)"
      R"("hosted":false,"instruction":{"kind":"update"},"key_fingerprint":"abcd",)"
      R"("large_waiting":{"bytes":300,"files":2},)"
      R"("last_check":{"blobs_verified":0,"cold_pending":false,"cold_read":0,"finished":true,"ok":true,"packs_read":3,"problem":null,"since":0,"stuck":false,"time":1767916800},)"
      R"("last_error":null,"last_seq":7,"last_success":1767999600,"last_verified":1767916800,)"
      R"("low_disk":false,"low_disk_note":null,"low_power":true,)"
      R"("low_power_note":"Going slower to save power.","marked_waiting":1,)"
      R"("network":{"blocked":true,"here":"net-a","metered":true},"paused_until":null,"pid":42,)"
      R"("problems":[{"path":"","why":"storage said no"},{"path":"","why":"Storage at 127.0.0.1:9000 isn't answering (nothing since 23:59 on 9 Jan 2026). The backup goes on when it answers."},{"path":"/a","why":"unreadable"}],)"
      R"("protected_bytes":2048,"protected_files":10,)"
      R"("queued":false,)"
      R"("quiet_hours":{"active":true,"end":"07:00","next_change":1768028400,"start":"22:00"},)"
      R"("run":{"bytes_new":0,"bytes_read":100,"bytes_seen":0,"bytes_uploaded":0,"elapsed_seconds":1.5,"errors":0,"files_read":0,"files_seen":4,"held_still":0,"skipped":0},)"
      R"("settings_note":"config.json needs fixing:","settings_waiting":true,)"
      R"("skipped_counting":false,"skipped_summary":{"files":1},"state":"paused","storage_failed":false,)"
      R"("storage_wait":{"host":"127.0.0.1:9000","note":"Storage at 127.0.0.1:9000 isn't answering (nothing since 23:59 on 9 Jan 2026). The backup goes on when it answers.","since":1768003155,"turned_away":false},)"
      R"("unreadable":["index/bad"],"update":{"restart_waiting":false},)"
      R"("upkeep_error":"storage said no",)"
      R"("upload":{"auto":true,"giving_way":true,"limit_bytes_per_second":125000,"note":null},)"
      R"("version":"1.2.3","watch":{"limit":30,"note":null,"unwatched":false,"watched":29},)"
      R"("words_unconfirmed":true})";
  EXPECT_EQ(json::write_compact(build_status(crafted(), kJan10)), want);
}

// The front end reads the reply into the record the agent wrote it from:
// read back and written again, nothing is lost or changed.
TEST(BuildStatus, TheReplyReadsBackAsItsRecord) {
  ferrolune::testing::Zone utc("UTC");
  // The crafted view tries the members with values in them, the empty one tries the nulls; a
  // member that mixes up null and missing would come back changed in one of the two.
  for (StatusView v : {crafted(), StatusView{}}) {
    const json::Value written = build_status(v, kJan10);
    records::StatusReply read = json::deserialize_value<records::StatusReply>(written).value();
    EXPECT_EQ(json::serialize_value(read).value(), written);
  }
}

// The groups their owners make, as the reply carries them: the skipped
// summary with its reasons, a drive chosen to be backed up that is away,
// two problems and the packs storage can't read.
TEST(BuildStatus, TheOwnersGroupsAsCarried) {
  ferrolune::testing::Zone utc("UTC");
  StatusView v;
  excludes::SkipGroup cache;
  cache.reason = "cache";
  cache.folders = 2;
  cache.files = 20;
  cache.bytes = 500;
  // 77 is the time of the count and comes back as as_of. With a single group, the totals equal
  // that group's own numbers.
  v.skipped_summary = skipped_summary({cache}, 77);
  DrivesGroup d;
  drives::Record photos;
  photos.id = "vol-1";
  photos.name = "Photos";
  photos.path = "/media/ann/Photos";
  // The files leave at last_seen plus the history span: 340 days ago plus 365 days is 25 days from
  // kJan10, or 1770163200, 4 Feb 2026. That is close enough for the notice of kind leaving to
  // appear beside the plain note.
  photos.last_seen = kJan10 - 340 * 86'400;  // it leaves the backup within the month
  d.state.records = {photos};
  // The drive is chosen for backup but isn't among those connected, so it is shown as away.
  d.choices = {{"vol-1", true}};
  d.history_span = 31'536'000;
  v.drives = collect_drive_records(d, kJan10);
  // The first list goes before the second, here with no path in common; what happens to a path in
  // both is tested with the live state below.
  v.problems = collect_path_whys({{"/a", "locked"}}, {{"/b", "gone"}}, kProblemsShown);
  v.unreadable = {"ab12", "cd34"};
  const json::Value got = build_status(v, kJan10);
  EXPECT_EQ(json::write_compact(got["skipped_summary"]),
            R"({"as_of":77,"bytes":500,"files":20,"folders":2,)"
            R"("reasons":[{"bytes":500,"files":20,"folders":2,"reason":"cache"}]})");
  EXPECT_EQ(json::write_compact(got["drives"]),
            R"([{"here":false,"id":"vol-1","last_seen":1738627200,"leaves_on":1770163200,)"
            R"("name":"Photos","note":"Photos was last connected on 4 Feb 2025. Its files stay in )"
            R"(your backup until 4 Feb 2026. Connect it before then to keep them.",)"
            R"("notice":{"kind":"leaving","note":"Photos has been away for a long time. Connect it )"
            R"(by 4 Feb 2026 or its files leave your backup."},"path":"/media/ann/Photos",)"
            R"("state":"away"}])");
  EXPECT_EQ(json::write_compact(got["problems"]),
            R"([{"path":"/a","why":"locked"},{"path":"/b","why":"gone"}])");
  EXPECT_EQ(json::write_compact(got["unreadable"]), R"(["ab12","cd34"])");
}

TEST(BuildStatus, NothingYetShowsNullsNotZeroTimes) {
  StatusView v;
  v.hold = std::nullopt;
  json::Value got = build_status(v, kJan10);
  // An unset time has to be null, because a reader would take 0 for a date in 1970.
  for (const char* key : {"clock_note", "clock_skew_seconds", "copied", "first_backup",
                          "history_days", "hold", "instruction", "last_check", "last_error",
                          "last_seq", "last_success", "last_verified", "paused_until",
                          "quiet_hours", "settings_note", "skipped_summary", "storage_wait",
                          "upkeep_error"}) {
    EXPECT_TRUE(got[key].is_null()) << key;
  }
  // The number of folders is a count, so with nothing waiting it is 0, while the times and the
  // note beside it are null.
  EXPECT_EQ(json::write_compact(got["changes"]),
            R"({"folders":0,"next_pass":null,"note":null,"since":null,"walk_owed":null})");
  EXPECT_TRUE(got["run"]["elapsed_seconds"].is_null());
  EXPECT_TRUE(got["upload"]["limit_bytes_per_second"].is_null());
  EXPECT_EQ(got["state"], "idle");
}

// Past the watch limit the reply says how many folders are watched, how
// changes in the others are found and how to raise the limit; with no
// watcher at all (the inotify instances used up), that none is watched, why,
// and how to raise that limit. The limit to put in is ample, and never below
// the one in force.
TEST(StatusRules, FoldersPastTheWatchLimitAreSaidWithHowToRaiseIt) {
  // Two places to fill: the remark on the limit in force, empty when that limit can't be told, and
  // the limit to put in.
  const std::string found =
      " of your folders for changes, as many as Linux allows{}; changes in the others are found "
      "by looking through all your files every 3 minutes. To have every folder watched, put the "
      "line `fs.inotify.max_user_watches = {}` in a file in /etc/sysctl.d (such as "
      "/etc/sysctl.d/90-ferrolune.conf) and run `sudo sysctl --system`.";
  // The text is put together at run time, so fmt can't check it while compiling; fmt::runtime says
  // that this is meant.
  auto note = [&](uint64_t watched, std::string_view allowed, uint64_t suggested) {
    return "Ferrolune watches " + std::to_string(watched) +
           fmt::format(fmt::runtime(found), allowed, suggested);
  };
  auto none = [](std::string_view allowed, uint64_t suggested) {
    return fmt::format(
        "Ferrolune can't watch any of your folders for changes: Linux gave it no inotify "
        "instance, as it does once your programs use all it allows{}; changes are found by "
        "looking through all your files every 3 minutes. To have every folder watched, put the "
        "line `fs.inotify.max_user_instances = {}` in a file in /etc/sysctl.d (such as "
        "/etc/sysctl.d/90-ferrolune.conf) and run `sudo sysctl --system`.",
        allowed, suggested);
  };
  struct Case {
    std::string name;
    WatchView view;
    std::optional<std::string> note;
  };
  // The suggested limit is twice the one in force, but at least 524,288 watches or 1,024
  // instances. So 400,000 watches give 800,000, while 20,000 would give just 40,000 and is raised
  // to 524,288; 4,096 instances give 8,192, and 128 are raised to 1,024. An unknown limit gives
  // the lowest suggestion.
  const Case cases[] = {
      {"every folder watched", {.watched = 31'231, .unwatched = false, .limit = 65'536}, {}},
      {"no watcher, at the usual limit",
       {.unwatched = true, .limit = 65'536, .watcher = false, .instance_limit = 128},
       none(" (128 for all your programs together)", 1'024)},
      {"no watcher, a limit already high",
       {.unwatched = true, .limit = 65'536, .watcher = false, .instance_limit = 4'096},
       none(" (4096 for all your programs together)", 8'192)},
      {"no watcher, a limit that can't be told",
       {.unwatched = true, .limit = std::nullopt, .watcher = false, .instance_limit = std::nullopt},
       none("", 1'024)},
      {"a laptop's limit",
       {.watched = 19'980, .unwatched = true, .limit = 20'000},
       note(19'980, " (20000 for all your programs together)", 524'288)},
      {"a limit already high",
       {.watched = 399'000, .unwatched = true, .limit = 400'000},
       note(399'000, " (400000 for all your programs together)", 800'000)},
      {"a limit that can't be told",
       {.watched = 8'000, .unwatched = true, .limit = std::nullopt},
       note(8'000, "", 524'288)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the note is worked out here. The numbers have to come through as they were, an unknown
    // limit included.
    const records::WatchShown shown = watch_shown(c.view);
    EXPECT_EQ(shown.note, c.note);
    EXPECT_EQ(shown.watched, c.view.watched);
    EXPECT_EQ(shown.unwatched, c.view.unwatched);
    EXPECT_EQ(shown.limit, c.view.limit);
  }
  // An older agent says nothing of its watcher: the reply reads without it.
  const records::StatusReply older =
      json::deserialize_value<records::StatusReply>(json::Value{{"state", "idle"}}).value();
  EXPECT_FALSE(older.watch);
}

TEST(StatusRules, ClockNote) {
  struct Case {
    std::optional<int64_t> skew;
    std::optional<std::string> want;
  };
  // Anything under 600 s either way goes without a note. Units are cut, not rounded: 700 s is 0
  // hours, 90,000 s (25 hours) is 1 day, and 3 days and 5 seconds is 3 days. The smallest int64_t
  // is there because its positive counterpart doesn't fit the type, so simply negating it would
  // overflow; the size has to be taken in another way.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {-599, std::nullopt},
      {599, std::nullopt},
      {-700, "This computer's clock is 0 hours behind, so times here may be off."},
      {600, "This computer's clock is 0 hours ahead, so times here may be off."},
      {7200, "This computer's clock is 2 hours ahead, so times here may be off."},
      {90'000, "This computer's clock is 1 day ahead, so times here may be off."},
      {-3 * 86'400 - 5, "This computer's clock is 3 days behind, so times here may be off."},
      {std::numeric_limits<int64_t>::min(),
       "This computer's clock is 106751991167300 days behind, so times here may be off."},
  };
  for (const Case& c : cases) EXPECT_EQ(clock_note(c.skew), c.want) << c.skew.value_or(0);
}

TEST(StatusRules, WhichErrorIsShownAndWhereTheUpkeepErrorGoes) {
  // Expected only for cases with an unfinished check and no stronger error to show.
  const std::string overdue =
      "The integrity check hasn't finished in over 2 weeks, so nothing has shown this backup can "
      "still be restored. Check it again with `ferrolune check`.";
  using Text = std::optional<std::string>;
  struct Case {
    std::string name;
    Text pass, check, upkeep;
    bool upkeep_stuck;
    std::optional<bool> check_finished;  // none: no check on record
    Text last_error, upkeep_error;
  };
  // The first that applies becomes last_error: the pass's failure, the check's problem, an upkeep
  // failure that is stuck, an overdue check. An upkeep failure that isn't stuck keeps its own
  // field, so it can stand beside the overdue message. A stuck one leaves that field empty even
  // when the pass or the check takes last_error.
  const Case cases[] = {
      {"the pass's failure first", "pass", "check", "upkeep", true, false, "pass", {}},
      {"then the check's problem", {}, "check", "upkeep", true, false, "check", {}},
      {"then an upkeep failure that won't pass", {}, {}, "upkeep", true, false, "upkeep", {}},
      {"one that will pass stays apart", {}, {}, "upkeep", false, false, overdue, "upkeep"},
      {"then a check that is overdue", {}, {}, {}, false, false, overdue, {}},
      {"a check that finished", {}, {}, {}, false, true, {}, {}},
      {"nothing", {}, {}, {}, false, std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    StatusView v;
    v.status.last_error = c.pass;
    v.status.check_problem = c.check;
    v.status.upkeep_error = c.upkeep;
    v.status.upkeep_stuck = c.upkeep_stuck;
    // No value leaves last_check empty, which must not count as overdue: a computer that has never
    // run a check gets no such error.
    if (c.check_finished) v.status.last_check = check_at(kJan10, *c.check_finished);
    json::Value got = build_status(v, kJan10);
    // A missing text is expected as null in the JSON, not as an empty string.
    EXPECT_EQ(got["last_error"], c.last_error ? json::Value(*c.last_error) : json::Value())
        << c.name;
    EXPECT_EQ(got["upkeep_error"], c.upkeep_error ? json::Value(*c.upkeep_error) : json::Value())
        << c.name;
  }
}

// What the status says is coming, as a table: the worker's time and why,
// a hold in front of it, the words, and a pass under way.
TEST(StatusRules, WhenTheNextPassComesAndWhyChangesWait) {
  ferrolune::testing::Zone utc("UTC");
  const uint64_t now = kJan10;  // 00:00
  using Text = std::optional<std::string>;
  using At = std::optional<uint64_t>;
  // The hold's own note is the same throughout and appears in no expected text: the words about
  // waiting changes are made from the reason and the end alone.
  auto held = [](std::string_view reason, At until) {
    return records::Hold{"held", std::string(reason), until};
  };
  // Three reasons for a pass at a known time. The first is less than a minute away, so it gets
  // words instead of a clock time; the other two are due at 00:05.
  const NextPass gathering{now + 30, NextPassWhy::Gathering, 0};
  const NextPass credit{now + 300, NextPassWhy::Credit, 0};
  const NextPass retry{now + 300, NextPassWhy::Retry, 0};
  struct Case {
    std::string name;
    ComingInputs in;
    At next_pass;
    Text note;
  };
  // The two flags at the end start as false; the two cases that need one set it on their own copy
  // below.
  auto in = [](size_t folders, NextPass next = {}, std::optional<records::Hold> hold = {}) {
    return ComingInputs{folders, next, std::move(hold), false, false};
  };
  ComingInputs words = in(1, gathering);
  words.words_unconfirmed = true;
  // While a pass runs, the time of the next one is still given, but changes aren't called waiting,
  // since the pass is there to save them.
  ComingInputs running = in(1, credit);
  running.backing_up = true;
  // With a hold and a worker's time, the later one is shown: quiet hours until 07:00 win over
  // 00:05, but 00:05 wins over a pause that ends at 00:01. The note still names the hold, so it
  // can say 00:01 beside a next pass at 00:05. A hold without an end, a full disk or unconfirmed
  // words give no time. With no changed folders, a note appears only for a retry that nothing
  // holds.
  const Case cases[] = {
      {"nothing waits, nothing known", in(0), {}, {}},
      // Within its last minute a clock time would read as one already here.
      {"changes gather", in(2, gathering), now + 30,
       "Changes are waiting. The next backup starts in under a minute."},
      {"changes gathered", in(2, {now, NextPassWhy::Gathering, 0}), now,
       "Changes are waiting. The next backup starts now."},
      {"changes gather a while", in(2, {now + 60, NextPassWhy::Gathering, 0}), now + 60,
       "Changes are waiting. The next backup starts at 00:01."},
      {"out of credit", in(1, credit), now + 300,
       "Changes are waiting. Several backups ran one after another, so the next starts at 00:05."},
      {"out of credit with nothing waiting", in(0, credit), now + 300, {}},
      {"a retry with changes", in(1, retry), now + 300,
       "Changes are waiting. Ferrolune tries again at 00:05."},
      {"a retry alone", in(0, retry), now + 300, "Ferrolune tries again at 00:05."},
      {"waiting, no time known", in(1), {}, "Changes are waiting."},
      {"a full disk", in(1, {0, NextPassWhy::Room, 0}), {},
       "Changes are waiting for room on the full disk: free up some space there and they're "
       "saved by themselves."},
      {"a full disk with nothing waiting", in(0, {0, NextPassWhy::Room, 0}), {}, {}},
      {"a pass under way", running, now + 300, {}},
      {"quiet hours after the credit", in(1, credit, held(kQuietHours, now + 7 * 3600)),
       now + 7 * 3600, "Changes are waiting for quiet hours to end at 07:00."},
      {"credit after a pause", in(1, credit, held(kPaused, now + 60)), now + 300,
       "Changes are waiting for the pause to end at 00:01."},
      {"a pause without end", in(1, credit, held(kPaused, {})), {},
       "Changes are waiting until you resume."},
      {"hot", in(1, {}, held(kHot, {})), {}, "Changes are waiting for this computer to cool down."},
      {"a metered network", in(1, {}, held(kMeteredNetwork, {})), {},
       "Changes are waiting for another network."},
      {"a blocked network", in(1, {}, held(kBlockedNetwork, {})), {},
       "Changes are waiting for another network."},
      {"the maker's hold", in(1, {}, held(kStoppedByFerrolune, now + 3600)), now + 3600,
       "Changes are waiting until 01:00."},
      {"the settings", in(1, {}, held(kSettings, {})), {},
       "Changes are waiting for the settings to be put right."},
      {"held with nothing waiting", in(0, {}, held(kQuietHours, now + 60)), {}, {}},
      {"held with a retry due", in(0, retry, held(kQuietHours, now + 60)), now + 300, {}},
      {"the words", words, {}, "Changes are waiting for your 24 words to be confirmed."},
  };
  for (const Case& c : cases) {
    const ComingShown got = coming_shown(c.in, now);
    // Time and note are checked apart because either can be there without the other.
    EXPECT_EQ(got.next_pass, c.next_pass) << c.name;
    EXPECT_EQ(got.note, c.note) << c.name;
  }
}

// The network note speaks of a pass that other traffic slows, not of the
// setting, nor of a pass that waits on storage.
TEST(StatusRules, TheNetworkNoteGoesWithThePassItSlows) {
  StatusView v;
  // The setting alone: the reply reports it as giving_way but must not claim that anything is
  // being slowed.
  v.giving_way = true;
  EXPECT_TRUE(build_status(v, kJan10)["upload"]["note"].is_null());
  EXPECT_EQ(build_status(v, kJan10)["upload"]["giving_way"], true);
  v.status.state = kBackingUp;
  EXPECT_TRUE(build_status(v, kJan10)["upload"]["note"].is_null()) << "nothing to give way to";
  // Now there is other traffic to make way for and a pass to slow, and only then does the note
  // appear.
  v.giving_way_now = true;
  EXPECT_EQ(build_status(v, kJan10)["upload"]["note"], "Going slower to leave room on the network.");
  // giving_way_now is still true here, so it is the idle state alone that takes the note away.
  v.status.state = kIdle;
  EXPECT_TRUE(build_status(v, kJan10)["upload"]["note"].is_null());
  // Storage that doesn't answer, or turns the pass away, is no crowded
  // network.
  v.status.state = kBackingUp;
  // Both ways of waiting on storage silence the note, although the pass runs and giving_way_now is
  // still set.
  for (bool turned_away : {false, true}) {
    v.storage_wait = StorageWait{"127.0.0.1:9000", kJan10 - 45, turned_away};
    EXPECT_TRUE(build_status(v, kJan10)["upload"]["note"].is_null()) << turned_away;
  }
}

// The limit's note names the setting while the person's limit is what holds
// the pass back: not for a limit merely set, nor for the battery's cap (the
// power note says that one), nor while storage isn't answering.
TEST(StatusRules, TheLimitNoteGoesWithThePassTheLimitHolds) {
  // The path has a space in it, and the note puts it in quotes, so that a reader can tell where it
  // ends.
  const std::string file = "/home/ann/Library/Application Support/Ferrolune/config.json";
  // The limit is kept in bytes per second and told in megabits: 125,000 bytes times 8 is 1 Mbit/s.
  const std::string limited = "Going at most 1 Mbit/s, as `upload_limit_mbps` in \"" + file +
                              "\" asks. Set it to 0 for no limit.";
  const std::string network = "Going slower to leave room on the network.";
  struct Case {
    const char* name;
    // Changes the view that the loop has set up, a running pass held by a limit of 1 Mbit/s, so
    // each case states only what is different about it.
    std::function<void(StatusView&)> change;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"held by the limit", [](StatusView&) {}, limited},
      {"a limit merely set", [](StatusView& v) { v.held_by_limit = false; }, std::nullopt},
      {"between passes", [](StatusView& v) { v.status.state = kIdle; }, std::nullopt},
      {"storage not answering",
       [](StatusView& v) { v.storage_wait = StorageWait{"127.0.0.1:9000", kJan10 - 45, false}; },
       std::nullopt},
      {"no limit of the person's: the battery's cap",
       [](StatusView& v) {
         // 0 means that the person set no limit. The pass may still be held back, but by the
         // battery's cap, and the note must not blame a setting that isn't in use.
         v.upload_limit = 0;
         v.conditions.on_battery = true;
       },
       std::nullopt},
      {"on battery, a limit below the battery's cap",
       [](StatusView& v) { v.conditions.low_power = true; }, limited},
      {"on battery, a limit above the battery's cap",
       [](StatusView& v) {
         // 100 Mbit/s, above the battery's cap, so the cap is what holds the pass. The case before
         // keeps the 1 Mbit/s, which is below the cap, and so keeps its note.
         v.upload_limit = 100 * 125'000;
         v.conditions.on_battery = true;
       },
       std::nullopt},
      {"giving way, but the limit is slower",
       [](StatusView& v) {
         // held_by_limit stays true, so both notes could apply; the limit's is given because the
         // limit is the slower of the two.
         v.giving_way = v.giving_way_now = true;
       },
       limited},
      {"giving way, not held by the limit",
       [](StatusView& v) {
         v.giving_way = v.giving_way_now = true;
         // With the limit out of the way, the same traffic gets the network note instead.
         v.held_by_limit = false;
       },
       network},
      {"a limit of 40 Mbit/s",
       [](StatusView& v) { v.upload_limit = 40 * 125'000; },
       "Going at most 40 Mbit/s, as `upload_limit_mbps` in \"" + file +
           "\" asks. Set it to 0 for no limit."},
  };
  for (const Case& c : cases) {
    StatusView v;
    v.status.state = kBackingUp;
    v.upload_limit = 125'000;
    v.held_by_limit = true;
    v.settings_file = file;
    // This has to come after the defaults above, or they would overwrite what the case sets.
    c.change(v);
    EXPECT_EQ(status_of(v, kJan10).upload.note, c.note) << c.name;
  }
}

// Storage that turns the pass away is said from its first try, in words
// of its own, and listed as a problem.
TEST(StatusRules, StorageTurningThePassAwayIsSaid) {
  ferrolune::testing::Zone utc("UTC");
  StatusView v;
  v.status.state = kBackingUp;
  // The last member marks storage as turning the pass away. It changes the words from isn't
  // answering to can't be reached, and nothing since to trying since.
  v.storage_wait = StorageWait{"127.0.0.1:9000", kJan10 - 45, true};
  const json::Value got = build_status(v, kJan10);
  // Put into the expected JSON as it is, which works because the text has no double quotes or
  // backslashes that JSON would escape.
  const std::string note =
      "Storage at 127.0.0.1:9000 can't be reached (trying since 23:59 on 9 Jan 2026). The "
      "backup goes on when it answers.";
  EXPECT_EQ(json::write_compact(got["storage_wait"]),
            R"({"host":"127.0.0.1:9000","note":")" + note +
                R"(","since":1768003155,"turned_away":true})");
  // The problem has the very words of the storage wait, under an empty path, as no single file is
  // to blame.
  EXPECT_EQ(json::write_compact(got["problems"]), R"([{"path":"","why":")" + note + R"("}])");
}

// What an idle agent kept from saving says it waits for: what the storage
// failure that stopped its last pass waits for, or room on a full disk;
// nothing while it works, nor for storage that the agent tries again.
TEST(StatusRules, WhatAnIdleAgentWaitsFor) {
  struct Case {
    std::string name;
    std::optional<std::string_view> waits_for;
    bool storage_failed;
    NextPassWhy why;
    std::string_view state;
    std::optional<std::string> want;
  };
  // What storage waits for counts only while storage_failed is set and the agent is idle: the same
  // kWaitingForKeys gives nothing once the failure is put right or the retry runs. A full disk is
  // told from the next pass's reason instead, without any storage failure.
  const Case cases[] = {
      {"all well", {}, false, NextPassWhy::None, kIdle, {}},
      {"a folder away", kWaitingForFolder, true, NextPassWhy::Retry, kIdle, "the backup folder"},
      {"a folder it can't write", kWaitingForWriting, true, NextPassWhy::Retry, kIdle,
       "write access to the backup folder"},
      {"keys refused", kWaitingForKeys, true, NextPassWhy::Retry, kIdle,
       "storage to take this computer's keys"},
      {"storage out of reach", {}, true, NextPassWhy::Retry, kIdle, {}},
      {"a failure since put right", kWaitingForKeys, false, NextPassWhy::None, kIdle, {}},
      {"a full disk", {}, false, NextPassWhy::Room, kIdle, "room on the disk"},
      {"the retry under way", kWaitingForKeys, true, NextPassWhy::None, kBackingUp, {}},
  };
  for (const Case& c : cases) {
    StatusView v;
    v.status.state = c.state;
    // Set in all the cases, to show that an error alone doesn't make the agent say that it waits
    // for something.
    v.status.last_error = "words";
    v.status.storage_failed = c.storage_failed;
    v.status.waits_for = c.waits_for;
    v.next_pass.why = c.why;
    EXPECT_EQ(status_of(v, kJan10).waiting_for, c.want) << c.name;
  }
}

// A pass that failed for storage says how it is between passes; the stall
// before it shows again only with the next pass.
TEST(StatusRules, AStallGoesWithThePassThatFailedForStorage) {
  StatusView v;
  v.storage_wait = StorageWait{"127.0.0.1:9000", kJan10 - 45};
  v.status.last_error = "Storage at 127.0.0.1:9000 can't be reached.";
  v.status.storage_failed = true;
  // Idle after a storage failure: the stall is dropped from storage_wait and from the problems,
  // and the failure's own message takes its place, so the same trouble isn't told twice in
  // different words.
  json::Value got = build_status(v, kJan10);
  EXPECT_TRUE(got["storage_wait"].is_null()) << got;
  EXPECT_EQ(got["storage_failed"], true);
  EXPECT_EQ(json::write_compact(got["problems"]),
            R"([{"path":"","why":"Storage at 127.0.0.1:9000 can't be reached."}])");
  // The failure is still on record, but a pass runs again, so the stall is current and is shown.
  v.status.state = kBackingUp;
  EXPECT_TRUE(build_status(v, kJan10)["storage_wait"].is_object());
  // Idle, but without a storage failure, the stall stays. Only the two together, idle and failed,
  // hide it.
  v.status.state = kIdle;
  v.status.storage_failed = false;
  EXPECT_TRUE(build_status(v, kJan10)["storage_wait"].is_object());
}

// What a check found is a problem a program reads too, not only words.
TEST(StatusRules, ACheckProblemIsListed) {
  StatusView v;
  v.status.check_problem = "An integrity check found a problem.";
  v.problems = collect_path_whys({{"/a", "unreadable"}}, {}, kProblemsShown);
  // The check's problem goes before those of single files and has an empty path, because it is
  // about the backup as a whole.
  EXPECT_EQ(json::write_compact(build_status(v, kJan10)["problems"]),
            R"([{"path":"","why":"An integrity check found a problem."},)"
            R"({"path":"/a","why":"unreadable"}])");
}

TEST(StatusRules, StateWordCopiedNoteAndFirstBackup) {
  // The three calls go down the order of precedence: a pause hides the job, a job hides the
  // status's own state, and that state shows only when neither is there.
  EXPECT_EQ(state_word(true, kVerifying, kBackingUp), "paused");
  EXPECT_EQ(state_word(false, kVerifying, kBackingUp), "verifying");
  EXPECT_EQ(state_word(false, std::nullopt, kBackingUp), "backing up");

  StatusView v;
  v.copied = copied("restored");
  v.status.copied_from_host = "h";
  EXPECT_EQ(build_status(v, kJan10)["copied"]["note"],
            "This computer looks restored from an older copy. It carries on from the newest backup, "
            "with nothing uploaded twice.");
  v.copied = copied("cloned");
  // Without a known host the note says another computer, so the sentence still reads well.
  v.status.copied_from_host = std::nullopt;
  EXPECT_EQ(build_status(v, kJan10)["copied"]["note"],
            "This computer looks like a copy of another computer. It now backs up on its own, with nothing "
            "uploaded twice.");
  v.copied = std::nullopt;

  v.first_backup = records::FirstBackup{.of = {}, .total = 900, .done = 5};
  EXPECT_EQ(json::write_compact(build_status(v, kJan10)["first_backup"]),
            R"({"bytes_done":5,"bytes_total":900})");
  // Any success on record ends the first backup in the reply, even with progress left in the view;
  // the value 1 is as good as a real time.
  v.status.last_success = 1;
  EXPECT_TRUE(build_status(v, kJan10)["first_backup"].is_null());
}

// An empty class, so that these tests have a suite of their own. Unlike those above, they get the
// reply from the fixture's live state and not from a view made by hand.
class StatusReply : public AgentFixture {};

TEST_F(StatusReply, AnyHoldShowsAsPausedAndAJobOtherwise) {
  ASSERT_TRUE(claim_job(*state, kVerifying));
  EXPECT_EQ(status_reply(*state)["state"], "verifying");
  // The job is still claimed when the hold comes, so the reply has both to choose from and must
  // say paused. The reason, hot, comes from this condition by way of apply_hold.
  state->conditions.update([](ConditionsGroup& c) { c.thermal_serious = true; });
  apply_hold(*state);
  json::Value got = status_reply(*state);
  EXPECT_EQ(got["state"], "paused");
  EXPECT_EQ(got["hold"]["reason"], "hot");
  EXPECT_EQ(got["version"], "9.9.9");
  EXPECT_EQ(got["key_fingerprint"], keys.fingerprint());
  EXPECT_EQ(got["pid"], static_cast<uint64_t>(::getpid()));
}

TEST_F(StatusReply, APauseWithoutEndShowsTheLargestTimeAndNoHoldEnd) {
  // A pause without an end is kept as the largest time. paused_until passes that number on as it
  // is, while the hold's until turns it into null, so a reader must not take paused_until for a
  // date without comparing it first.
  set_pause(*state, kNoEnd);
  json::Value got = status_reply(*state);
  EXPECT_EQ(got["paused_until"], kNoEnd);
  EXPECT_TRUE(got["hold"]["until"].is_null());
}

TEST_F(StatusReply, ProblemsOfThePassFirstThenThoseFromBeforeOnceEach) {
  auto progress = std::make_shared<backup::Progress>();
  // Ten more than the reply shows, so the list has to be cut to 50.
  for (int i = 0; i < 60; ++i) progress->problem("/pass/" + std::to_string(i), "why");
  state->progress.replace(progress);
  // One path is also among the pass's problems and one isn't, to try both the doubled path and the
  // one that is only from before.
  state->unreadable.set({{"/pass/0", "old"}, {"/before", "old"}});
  json::Value problems = status_reply(*state)["problems"];
  ASSERT_EQ(problems.size(), 50u);
  EXPECT_EQ(problems[0]["path"], "/pass/0");

  auto few = std::make_shared<backup::Progress>();
  few->problem("/pass/0", "new");
  state->progress.replace(few);
  // The path in both lists comes once, with the newer reason from the pass, and the one known only
  // from before follows it.
  EXPECT_EQ(json::write_compact(status_reply(*state)["problems"]),
            R"([{"path":"/pass/0","why":"new"},{"path":"/before","why":"old"}])");
}

TEST_F(StatusReply, TheFirstBackupFollowsTheRunningPass) {
  state->first_backup.set(records::FirstBackup{.of = {}, .total = std::nullopt, .done = 10});
  auto progress = std::make_shared<backup::Progress>();
  // More than the 10 noted earlier: the reply must take the running pass's number and not add the
  // two up to 510.
  progress->add(progress->bytes_read, 500);
  state->progress.replace(progress);
  EXPECT_EQ(json::write_compact(status_reply(*state)["first_backup"]),
            R"({"bytes_done":500,"bytes_total":null})");
  // Asking for the status does more than read: the 500 bytes are now in the state too, and in the
  // note on disk checked next, so a restart can go on from there. These checks only hold after the
  // reply has been made.
  EXPECT_EQ(state->first_backup.copy()->done, 500u);
  EXPECT_TRUE(std::filesystem::exists(repo->state_folder() / "first-backup"));

  // The progress is still in place, so only the recorded success makes first_backup null.
  state->status.update([](StatusGroup& s) { s.last_success = 1; });
  EXPECT_TRUE(status_reply(*state)["first_backup"].is_null());
}

TEST_F(StatusReply, NoSettingsFileMeansNotHostedAndNothingWaiting) {
  // Nothing is set up before this call: a missing settings file must read as plain defaults, not
  // as an error to put in settings_note.
  json::Value got = status_reply(*state);
  EXPECT_EQ(got["hosted"], false);
  EXPECT_EQ(got["settings_waiting"], false);
  EXPECT_TRUE(got["settings_note"].is_null());
  EXPECT_EQ(got["changes"]["folders"], 0);
  EXPECT_TRUE(got["changes"]["since"].is_null());
}

}  // namespace
}  // namespace ferrolune::daemon
