// The doctor report: which checks are made from which sources, their
// verdicts at the edges, the sections of the text, and that the text never
// shows a path, the login name or the computer's name in clear.
#include "agent/shared/doctor_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "agent/shared/doctor_internal.h"
#include "core/state/activity.h"
#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/logs.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::doctor {
namespace {
namespace fs = std::filesystem;

// Builds doctor reports for a made-up computer and compares the list of checks, their notes and
// the finished text. Most tests go one way: a `Home` lays out files in a temporary folder, a
// status reply stands in for the agent, and `build_report` turns both into checks and text, from
// which `find`, `names` and `has_line` pick the part in question. A few edges are tried on the
// `detail` functions directly, with no files at all. The clock is fixed at this second, 2023-11-14
// 22:13:20Z, so ages and printed times come out the same on each run.
constexpr uint64_t kNow = 1'700'000'000;
// The tests don't create /backup, so these settings suit those that look at something other than
// storage. Where the Storage verdict must follow from the status, `settings_with_backup` is used
// instead.
constexpr const char* kSettings =
    R"({"store":{"type":"local","path":"/backup"},"host":"box","sources":["/home/a"]})";

// Fills the whole key with one byte. Equal bytes give equal keys, and so equal path hashes, which
// lets a test work out beforehand the hash a report should show.
blake3::Key key_of(uint8_t b) {
  blake3::Key k;
  k.fill(b);
  return k;
}

// A home folder for one test, with Ferrolune's state folder already in it but no settings: as it
// stands it's a computer not set up yet. Tests add files to `folder` before they ask for a report.
struct Home {
  testing::TempDir dir;
  fs::path folder = dir / "Library/Application Support/Ferrolune";

  Home() {
    fs::create_directories(folder);
    // Replaces whatever the umask left with 0700. The Local folder check fails on any bit for
    // group or others, so without this its verdict would depend on who runs the tests.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  }
  // The stream is a temporary, closed at the end of the statement, so the text is on file before a
  // report reads it. A second call replaces the first text. Nothing is checked here, so damaged
  // settings can be written as well.
  void settings(const std::string& text) const { std::ofstream(folder / "config.json") << text; }
  // Settings whose backup folder is there, in the temporary home.
  void settings_with_backup() const {
    fs::create_directories(dir / "backup");
    // The path goes into the JSON as it is, without escaping, so the temporary folder's path must
    // hold no quote or backslash.
    settings(R"({"store":{"type":"local","path":")" + (dir / "backup").string() +
             R"("},"host":"box","sources":["/home/a"]})");
  }
  // Fixed facts about the computer, so that the Setup section can be compared word for word. The
  // login name is "anna", while the home is the temporary folder: paths such as /home/anna/x in
  // the statuses lie outside this home and have to be hashed all the same.
  Surroundings around() const {
    Surroundings s{dir.path(), kNow, "0.1.3", {}, "quietbox", std::string("anna")};
    s.facts = {"Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "Standard PC", "Example CPU", 4};
    return s;
  }
  Report report(const std::optional<json::Value>& status,
                const std::vector<activity::Entry>& entries = {}) const {
    // Key 7 is used for each report made here; a test that compares hashes must use `key_of(7)`
    // too. An error result isn't expected on this way, as the home is given; the test for a
    // missing home calls `build_report` itself.
    return build_report(status, entries, key_of(7), around()).value();
  }
};

std::vector<std::string> names(const std::vector<Check>& checks) {
  std::vector<std::string> out;
  for (const Check& c : checks) out.push_back(c.name);
  return out;
}

// Gives back a copy rather than a pointer, because callers pass the checks of a report that is
// gone at the end of their statement. An empty result means the check wasn't made, which is
// different from a check that failed.
std::optional<Check> find(const std::vector<Check>& checks, std::string_view name) {
  for (const Check& c : checks) {
    if (c.name == name) return c;
  }
  return std::nullopt;
}

// The entry is dated `kNow`, so it falls within the last 30 days that the report sums up. The
// numbers default to 0 for entries where just the kind and the note matter.
activity::Entry entry(std::string kind, std::string note, uint64_t files = 0, uint64_t fresh = 0,
                      uint64_t uploaded = 0, uint64_t errors = 0) {
  activity::Entry e;
  e.time = kNow;
  e.kind = std::move(kind);
  e.note = std::move(note);
  e.files_saved = files;
  e.bytes_new = fresh;
  e.bytes_uploaded = uploaded;
  e.errors = errors;
  return e;
}

// The line must be whole, with a line break on both sides, so a longer line that merely contains
// the words doesn't count. The text's first line can't be found this way, as no break comes before
// it. `line` may itself hold line breaks; then the lines must follow each other directly.
bool has_line(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(DoctorReport, NoHomeFolderFails) {
  Surroundings s = Home().around();
  // Without a home there is no place to look for settings or logs, so the whole report comes back
  // as an error instead of as a report with a failed check.
  s.home = std::nullopt;
  Result<Report> r = build_report(std::nullopt, {}, key_of(1), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "there's no home folder for this user");
}

TEST(DoctorReport, WhichChecksAreMadeFromWhichSources) {
  // One mix of sources and the names of the checks it must give. An absent `settings` means no
  // file is written, and an absent `status` means no agent answered; the two are independent, so
  // an agent can be running over settings that can't be read.
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    std::optional<json::Value> status;
    std::vector<std::string> checks;
    bool pass_noted = false;  // a pass that went through left its note
  };
  // The smallest status of a running agent. It's enough for Last backup, Integrity check, Errors
  // and Updates to be made; Folder access, Watching for changes, Upkeep and Holding need members
  // of their own, as the last case shows.
  const json::Value running = {{"state", "idle"}};
  const std::vector<Case> cases = {
      {"no agent, not set up", std::nullopt, std::nullopt, {"Set up"}},
      {"agent, settings unreadable", "{not json", running,
       {"Set up", "Local folder", "Disk space", "Logs"}},
      // The backup folder, /backup, isn't there.
      {"settings, no agent", kSettings, std::nullopt,
       {"Set up", "24 words", "Local folder", "Disk space", "Logs", "Background agent",
        "Storage"}},
      {"settings, no agent, a pass noted", kSettings, std::nullopt,
       {"Set up", "24 words", "Local folder", "Disk space", "Logs", "Background agent", "Storage",
        "Last backup"},
       true},
      {"settings and agent", kSettings, running,
       {"Set up", "24 words", "Local folder", "Disk space", "Logs", "Background agent", "Storage",
        "Last backup", "Integrity check", "Errors", "Updates"}},
      {"a bad member", R"({"store":{"type":"local","path":"/b"},"host":"h","sources":[],"threads":"x","auto_throttle":1})",
       std::nullopt,
       {"Set up", "Settings", "24 words", "Local folder", "Disk space", "Logs", "Background agent",
        "Storage"}},
      {"every optional check", kSettings,
       json::Value{{"full_disk_access", false},
                   {"upkeep_error", "prune stopped"},
                   {"hold", {{"reason", "metered_network"}}},
                   {"watch", {{"unwatched", false}, {"watched", 12}}}},
       {"Set up", "24 words", "Local folder", "Disk space", "Logs", "Background agent",
        "Folder access", "Storage", "Last backup", "Watching for changes", "Integrity check",
        "Errors", "Upkeep", "Holding", "Updates"}},
  };
  for (const Case& c : cases) {
    Home h;
    if (c.settings) h.settings(*c.settings);
    // The note stands in for a pass that finished without an agent. With it a Last backup check is
    // made even though no status tells of one.
    if (c.pass_noted) std::ofstream(h.folder / "last-good") << R"({"time":1,"files":2,"bytes":3})";
    // Whole vectors are compared, so the order of the checks counts as well as their names. A new
    // check has to be put at its right place in each case it applies to.
    EXPECT_EQ(names(h.report(c.status).checks), c.checks) << c.name;
  }
}

TEST(DoctorReport, SetUpNotesTellMissingFromUnreadable) {
  // Both give a failed first check, but with different ways out: the first is told to set up or
  // recover, the second to repair the file or undo. Telling a user with a damaged file to set up
  // again would lead away from the backup that's already there.
  Home missing, damaged;
  damaged.settings("{not json");
  EXPECT_EQ(missing.report(std::nullopt).checks[0].note,
            "Ferrolune isn't set up yet. Run `ferrolune init`, or `ferrolune recover` with your 24 "
            "words.");
  // Where the file goes wrong, and a way back that keeps the backup.
  const Report r = damaged.report(std::nullopt);
  const std::string& note = r.checks[0].note;
  // The path in clear on screen, hashed in the report, whose words after it stay.
  EXPECT_TRUE(note.starts_with("The settings in \"" + damaged.folder.string() + "/config.json\""))
      << note;
  EXPECT_EQ(r.text.find(damaged.folder.string()), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("The settings in \"path:"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("\" can't be read: key must be a string"), std::string::npos) << r.text;
  // In "{not json" the brace is column 1 and the "n" after it column 2, where the parser wants a
  // quoted key. The position is the parser's own, so changing the damaged text changes the
  // expected words.
  EXPECT_TRUE(note.ends_with(" can't be read: key must be a string at line 1 column 2. Put that "
                             "right, or run `ferrolune settings undo` to put back the settings "
                             "you accepted last."))
      << note;
  EXPECT_FALSE(r.checks[0].ok);
}

// A settings file moved away from a computer set up is no computer to set up
// again: the note says the file is missing and what puts it back, its path
// hashed in the report.
TEST(DoctorReport, ASettingsFileMovedAwayIsSaidToBeMissing) {
  Home moved;
  const keys::Keys keys = keys::Keys::generate();
  // The master key and the accepted settings are what mark this computer as set up. No config.json
  // is written by the test, so the report must tell this state from a new computer by what else it
  // finds.
  ASSERT_TRUE(keychain::save_master_key(keys.master(), moved.dir.path()));
  config::Config accepted;
  accepted.store = config::LocalStore{moved.dir / "backup", false};
  accepted.sources = {moved.dir.path()};
  ASSERT_TRUE(config::save_chosen(accepted, keys, moved.dir.path()));
  const Report r = moved.report(std::nullopt);
  EXPECT_EQ(r.checks[0].note, "The settings file \"" + moved.folder.string() +
                                  "/config.json\" is missing. `ferrolune settings undo` puts back "
                                  "the settings you accepted last.");
  EXPECT_FALSE(r.checks[0].ok);
  EXPECT_EQ(r.text.find(moved.folder.string()), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("The settings file \"path:"), std::string::npos) << r.text;
}

TEST(DoctorReport, SettingsProblemsAreNamedOnceInByteOrder) {
  Home h;
  // Both members have a value of the wrong type. The file names `threads` first, and the note must
  // still begin with `auto_throttle`, so the order comes from sorting and not from the file.
  h.settings(R"({"store":{"type":"local","path":"/b"},"host":"h","sources":["/a"],"threads":"x","auto_throttle":1})");
  const std::optional<Check> c = find(h.report(std::nullopt).checks, "Settings");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->note, "These have a mistake in them: auto_throttle, threads. Run a backup from a "
                     "terminal to see what's wrong.");
}

// The verdict and note of one check, for a status reply.
struct StatusCase {
  const char* name;
  json::Value status;
  const char* check;
  bool ok;
  // The exact words expected. Left empty, the verdict alone is compared.
  std::string note;
};

TEST(DoctorReport, StatusChecksAtTheirEdges) {
  // A check cut short has `ok` false as well, but `finished` false takes away its meaning: the
  // verdict stays ok. The same words are expected when a check passed a minute before, so the
  // unfinished one is what gets told.
  const std::string unfinished =
      "The last check didn't finish, so it says nothing about the backup. It tries again by itself.";
  // The limits belong to the good side: 3 days are 259,200 seconds and 14 days are 1,209,600, and
  // both still pass. One second more fails, yet the note says the same number of days, because
  // ages are rounded down. A time in the future counts as just now, while a negative number or
  // text counts as no time at all.
  const std::vector<StatusCase> cases = {
      {"backup 3 days ago", {{"last_success", kNow - 259'200}}, "Last backup", true, "3 days ago."},
      {"backup a second more", {{"last_success", kNow - 259'201}}, "Last backup", false,
       "The last backup was 3 days ago. Check whether something is holding it up."},
      {"backup in the future", {{"last_success", kNow + 50}}, "Last backup", true, "moments ago."},
      {"backup negative", {{"last_success", -5}}, "Last backup", false, "No backup has finished yet."},
      {"backup as text", {{"last_success", "5"}}, "Last backup", false, "No backup has finished yet."},
      {"verified 14 days ago", {{"last_verified", kNow - 1'209'600}}, "Integrity check", true,
       "Passed 14 days ago."},
      {"verified a second more", {{"last_verified", kNow - 1'209'601}}, "Integrity check", false,
       "The last check that passed was 14 days ago. Run `ferrolune check`."},
      {"never verified", json::Value::object(), "Integrity check", true,
       "None yet. It runs by itself within a week of the first backup."},
      {"check failed", {{"last_check", {{"ok", false}, {"finished", true}}}}, "Integrity check",
       false, "The last check found a problem. Run `ferrolune check`."},
      {"check stopped early", {{"last_check", {{"ok", false}, {"finished", false}}}},
       "Integrity check", true, unfinished},
      {"stopped early, verified before",
       {{"last_check", {{"ok", false}, {"finished", false}}}, {"last_verified", kNow - 60}},
       "Integrity check", true, unfinished},
      {"stuck", {{"last_check", {{"stuck", true}}}, {"last_verified", kNow}}, "Integrity check",
       false,
       "Checks keep stopping before the end, so it's been over 2 weeks with nothing to show this "
       "backup can be restored. Run `ferrolune check`."},
      {"waiting for storage", {{"waiting_for_storage", true}}, "Storage", false,
       "Ferrolune can't reach your backup right now. If it's on a drive, plug the drive in."},
      // Storage that answered with a refusal is said as the status says it.
      {"waiting, keys refused",
       {{"waiting_for_storage", true},
        {"last_error", "Storage refused the keys."},
        {"storage_failed", true}},
       "Storage", false, "Storage refused the keys."},
      {"waiting, otherwise stuck",
       {{"waiting_for_storage", true}, {"last_error", "It's busy."}, {"storage_failed", false}},
       "Storage", false,
       "Ferrolune can't reach your backup right now. If it's on a drive, plug the drive in."},
      {"disk full", {{"waiting_for_storage", true}, {"waiting_for_space", true}}, "Storage", false,
       "This disk is full, so Ferrolune can't get started. Free up some space."},
      {"storage reached", {{"waiting_for_storage", "yes"}}, "Storage", true,
       "Your backup can be reached."},
      // Known trouble with storage is never ok, and is said once.
      {"storage hangs", {{"storage_wait", {{"note", "Storage at h:9 isn't answering."}}}},
       "Storage", false, "Storage at h:9 isn't answering."},
      {"hangs, no error", {{"storage_wait", {{"note", "Storage at h:9 isn't answering."}}}},
       "Errors", false, "Only the one with storage, above."},
      {"keys refused", {{"last_error", "Storage refused the keys."}, {"storage_failed", true}},
       "Storage", false, "Storage refused the keys."},
      {"refused, said once", {{"last_error", "Storage refused the keys."}, {"storage_failed", true}},
       "Errors", false, "Only the one with storage, above."},
      {"other failure", {{"last_error", "Something broke."}, {"storage_failed", false}}, "Storage",
       true, "Your backup can be reached."},
      {"hold reason", {{"hold", {{"reason", "metered_network"}}}}, "Holding", true,
       "Backups are waiting: metered network."},
      // Folders past the watch limit wait for the looks: the agent's line.
      {"every folder watched", {{"watch", {{"unwatched", false}, {"limit", 8192}}}},
       "Watching for changes", true, "Every folder is watched for changes."},
      {"folders unwatched",
       {{"watch", {{"unwatched", true}, {"note", "Ferrolune watches 30 of your folders."}}}},
       "Watching for changes", false, "Ferrolune watches 30 of your folders."},
      {"unwatched, no note", {{"watch", {{"unwatched", true}, {"note", nullptr}}}},
       "Watching for changes", false, "Some folders can't be watched for changes."},
      {"agent state", {{"state", "paused"}}, "Background agent", true, "Running, and paused."},
      {"agent state unknown", {{"state", 3}}, "Background agent", true, "Running, and unknown."},
      // What it waits for, as the status's first line says it.
      {"agent waiting", {{"state", "idle"}, {"waiting_for", "the backup folder"}},
       "Background agent", true, "Running, and waiting for the backup folder."},
      {"waits only when idle", {{"state", "paused"}, {"waiting_for", "the backup folder"}},
       "Background agent", true, "Running, and paused."},
      {"error in clear", {{"last_error", "can't read /home/anna/secret.txt"}}, "Errors", false,
       "can't read /home/anna/secret.txt"},
      {"no error", {{"last_error", nullptr}}, "Errors", true, "None showing."},
      // What the status lists, the doctor's Errors line sees: a file that
      // wasn't read, more that the status lists, packs this key can't read.
      {"an unreadable file",
       {{"problems", json::Value::array({json::Value{{"path", "/home/anna/locked.txt"},
                                                     {"why", "its permissions don't let it"}}})}},
       "Errors", false, "\"/home/anna/locked.txt\": its permissions don't let it."},
      {"unreadable files",
       {{"problems",
         json::Value::array(
             {json::Value{{"path", ""}, {"why", "It failed."}},
              json::Value{{"path", "/home/anna/a"},
                          {"why", "couldn't read: open /home/anna/a: Is a directory"}},
              json::Value{{"path", "/home/anna/b"}, {"why", "locked."}}})},
        {"last_error", "It failed."}},
       "Errors", false,
       "It failed. \"/home/anna/a\": couldn't read: open /home/anna/a: Is a directory; "
       "`ferrolune status` lists more."},
      {"a pack this key can't read", {{"unreadable", json::Value::array({"0a1b", 3, "2c3d"})}},
       "Errors", false, "In storage but not readable with this key, so left out: 0a1b, 2c3d."},
      // A fault with a line of its own isn't said again.
      {"storage and a file",
       {{"last_error", "Storage refused the keys."},
        {"storage_failed", true},
        {"problems", json::Value::array({json::Value{{"path", "/home/anna/x"}, {"why", "locked"}}})}},
       "Errors", false, "\"/home/anna/x\": locked."},
      {"waiting for room, said by storage",
       {{"waiting_for_storage", true},
        {"waiting_for_space", true},
        {"last_error", "The disk of your home folder is full."}},
       "Errors", false, "Only the one with storage, above."},
      {"no way back", {{"update", {{"no_way_back", "read-only"}}}}, "Updates", false,
       "Ferrolune can't keep a copy of this version, so a bad update couldn't go back by itself. "
       "Move Ferrolune.app into a folder of your own that you can write to."},
      {"update note", {{"update", {{"note", "Trying 0.1.4"}, {"no_way_back", true}}}}, "Updates",
       true, "Trying 0.1.4"},
      {"following updates", {{"update", {{"on_trial", false}, {"restart_waiting", false}}}},
       "Updates", true,
       "Ferrolune updates itself, and can go back by itself if an update doesn't work."},
      // Where the agent runs from tells, the same while it still opens its
      // backup (no update state yet) as once it has.
      {"starting in the app", {{"engine_path", "/opt/Ferrolune.app/Contents/Resources/bin/ferrolune"}},
       "Updates", true,
       "Ferrolune updates itself, and can go back by itself if an update doesn't work."},
      {"running in the app",
       {{"engine_path", "/opt/Ferrolune.app/Contents/Resources/bin/ferrolune"},
        {"update", {{"on_trial", false}, {"restart_waiting", false}}}},
       "Updates", true,
       "Ferrolune updates itself, and can go back by itself if an update doesn't work."},
      {"starting elsewhere", {{"engine_path", "/usr/bin/ferrolune"}}, "Updates", true,
       "Ferrolune isn't running from Ferrolune.app, so it doesn't update itself. New versions are "
       "yours to install."},
      {"running elsewhere",
       {{"engine_path", "/usr/bin/ferrolune"},
        {"update", {{"on_trial", false}, {"restart_waiting", false}}}},
       "Updates", true,
       "Ferrolune isn't running from Ferrolune.app, so it doesn't update itself. New versions are "
       "yours to install."},
      // An agent run from no Ferrolune.app has no update state to show.
      {"run from no bundle", {{"update", {{"restart_waiting", false}}}}, "Updates", true,
       "Ferrolune isn't running from Ferrolune.app, so it doesn't update itself. New versions are "
       "yours to install."},
  };
  Home h;
  // The backup folder has to exist here. Were it missing, the Storage check would fail for that
  // reason, and the cases that expect "Your backup can be reached." couldn't pass. One home serves
  // all cases, since they differ in the status alone.
  h.settings_with_backup();
  for (const StatusCase& c : cases) {
    const std::vector<Check> checks = h.report(c.status).checks;
    const std::optional<Check> check = find(checks, c.check);
    // Stops the test when the check wasn't made, as the lines below look into it.
    ASSERT_TRUE(check) << c.name;
    EXPECT_EQ(check->ok, c.ok) << c.name;
    if (!c.note.empty()) {
      EXPECT_EQ(check->note, c.note) << c.name;
    }
  }
  // The screen gets the path, the report to send its hash.
  const Report away = h.report(json::Value{{"last_error", "can't read /home/anna/x"}});
  EXPECT_EQ(find(away.checks, "Errors")->note, "can't read /home/anna/x");
  EXPECT_EQ(away.text.find("/home"), std::string::npos) << away.text;
  EXPECT_NE(away.text.find("PROBLEM Errors: can't read path:"), std::string::npos) << away.text;
}

// A file's path too long to read whole stays whole in the checks, which
// `doctor --json` gives as they are (the screen shortens it); the report
// hashes the whole path, as the log does, so that the two can be matched.
TEST(DoctorReport, ALongPathIsWholeInTheChecksAndInTheHash) {
  std::string path = "/home/anna";
  // Thirty folders of 17 or 18 characters, with the start and the file name, make a path of 551
  // characters. That's far more than fits on a line of a screen, so any shortening would show up
  // in the comparison below.
  for (int i = 0; i < 30; ++i) path += "/folder-" + std::to_string(i) + "-of-many";
  path += "/letter.txt";
  Home h;
  h.settings_with_backup();
  const Report r = h.report(json::Value{
      {"problems", json::Value::array({json::Value{
                       {"path", path}, {"why", "couldn't read: open " + path + ": Permission denied"}}})}});
  EXPECT_EQ(find(r.checks, "Errors")->note,
            "\"" + path + "\": couldn't read: open " + path + ": Permission denied.");
  // Made with the same key as `Home::report` uses. The path occurs twice, once as the problem's
  // own path and once inside its reason, and both must turn into this one hash. Hashing a
  // shortened path in either place would give another value.
  const std::string hash = logs::Redactor(key_of(7)).path(path);
  EXPECT_NE(r.text.find("PROBLEM Errors: \"" + hash + "\": couldn't read: open " + hash +
                        ": Permission denied."),
            std::string::npos)
      << r.text;
}

// With the agent or without: a backup run by hand meets it too.
TEST(DoctorReport, ABackupFolderThatIsNotThereIsSeenHere) {
  for (const std::optional<json::Value>& status :
       {std::optional<json::Value>(json::Value{{"state", "idle"}}), std::optional<json::Value>()}) {
    Home h;
    h.settings_with_backup();
    // Taken away after the settings were written, so they still name a folder that was there once.
    // In the first round the status says nothing about storage, so the fault has to be found by
    // looking at the disk.
    fs::remove(h.dir / "backup");
    const Report r = h.report(status);
    const std::string words = "The folder that holds your backup, \"" +
                              (h.dir / "backup").string() +
                              "\", isn't there. If it's on a drive, plug the drive in.";
    const std::optional<Check> storage = find(r.checks, "Storage");
    ASSERT_TRUE(storage) << status.has_value();
    EXPECT_EQ(storage->note, words);
    EXPECT_FALSE(storage->ok);
    EXPECT_EQ(r.text.find(h.dir.path().string()), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("PROBLEM Storage: The folder that holds your backup, \"path:"),
              std::string::npos)
        << r.text;
  }
}

// A backup disk is full only when a pass failed for want of room and it is
// the low one; low otherwise says how much is free.
TEST(DoctorReport, ABackupDiskIsFullOnlyWhenAPassWantedRoomThere) {
  using detail::RoomWanted;
  // Nothing has to exist at this path: the amount of free space is handed in as an argument, and
  // the path appears in the words alone.
  const std::string place = "/media/disk/ferrolune";
  // 58,000,000 bytes are given as 58 MB, so a megabyte is a million bytes in this note.
  const std::string low = "The disk that holds your backup folder, \"" + place +
                          "\", has 58 MB free, so it fills up soon. Free up some space on it.";
  const std::string full = "The disk that holds your backup folder, \"" + place +
                           "\", is full, so nothing more is being saved. ";
  const std::string by_agent = full + "Free up some space on it and backups start again by "
                                      "themselves.";
  const std::string by_hand = full + "Free up some space on it, move the backup to a bigger disk "
                                     "or back up fewer folders, and run `ferrolune backup-now`.";
  const std::string room = "There's room for more backups.";
  struct Case {
    const char* what;
    std::optional<uint64_t> free;
    RoomWanted wanted;
    bool ok;
    std::string note;
  };
  // Wanting room and being low must come together for "full". At exactly `kLowSpace` the disk
  // isn't low, so a waiting agent must be waiting for another disk; one byte less is low even when
  // nobody waits. Unknown free space is never held against the disk, not even after a pass that
  // failed. The case just below the limit has no note, so its verdict alone is compared.
  const Case cases[] = {
      {"small disk after a good backup", 58'000'000, RoomWanted::kNo, false, low},
      {"the agent waits for room there", 58'000'000, RoomWanted::kAgentWaits, false, by_agent},
      {"the last pass, with no agent, found it full", 58'000'000, RoomWanted::kLastPass, false,
       by_hand},
      // The full disk is the home folder's.
      {"a pass waits for room elsewhere", detail::kLowSpace, RoomWanted::kAgentWaits, true, room},
      {"just low", detail::kLowSpace - 1, RoomWanted::kNo, false, ""},
      {"free space unknown", std::nullopt, RoomWanted::kLastPass, true, room},
  };
  for (const Case& c : cases) {
    const Check check = detail::backup_disk_words(place, c.free, c.wanted);
    EXPECT_EQ(check.name, "Backup disk");
    EXPECT_EQ(check.ok, c.ok) << c.what;
    if (!c.note.empty()) {
      EXPECT_EQ(check.note, c.note) << c.what;
    }
  }
  const fs::path backup = place;
  const fs::path home_disk = "/home/someone/Library/Application Support/Ferrolune";
  // What `room_wanted` has to go by. `noted` is the folder whose disk the last pass found full,
  // empty when nothing was noted; it counts when no agent answers and it is the backup's folder.
  // With a status, the status decides by itself, through either `waiting_for_space` or a
  // `waiting_for` that names room on the disk.
  struct Said {
    const char* what;
    std::optional<json::Value> status;
    fs::path noted;
    RoomWanted wanted;
  };
  const Said said[] = {
      {"no agent, nothing noted", std::nullopt, "", RoomWanted::kNo},
      {"no agent, the last pass filled the backup's disk", std::nullopt, backup,
       RoomWanted::kLastPass},
      {"no agent, the last pass filled the home folder's disk", std::nullopt, home_disk,
       RoomWanted::kNo},
      // The agent's word is the latest: a note it hasn't cleared yet isn't.
      {"idle", json::Value{{"state", "idle"}}, backup, RoomWanted::kNo},
      {"waiting for room", json::Value{{"state", "idle"}, {"waiting_for", "room on the disk"}},
       "", RoomWanted::kAgentWaits},
      {"waiting for the folder",
       json::Value{{"state", "idle"}, {"waiting_for", "the backup folder"}}, backup,
       RoomWanted::kNo},
      {"waiting agent, disk full",
       json::Value{{"waiting_for_storage", true}, {"waiting_for_space", true}}, "",
       RoomWanted::kAgentWaits},
  };
  for (const Said& c : said) {
    // A null pointer stands for no agent, which is different from a status that says nothing about
    // waiting.
    EXPECT_EQ(detail::room_wanted(c.status ? &*c.status : nullptr, c.noted, backup), c.wanted)
        << c.what;
  }
}

TEST(DoctorReport, LocalFolderMustBeClosedToOthers) {
  // 0750 lets the group read, and 0701 gives others no more than the right to pass through; even
  // that single bit is enough to fail.
  for (auto [mode, ok] : {std::pair{0700, true}, {0750, false}, {0701, false}}) {
    Home h;
    h.settings(kSettings);
    // `chmod` sets the mode exactly, without the umask, and undoes the 0700 that `Home` began
    // with.
    ASSERT_EQ(::chmod(h.folder.c_str(), mode), 0);
    const std::optional<Check> c = find(h.report(std::nullopt).checks, "Local folder");
    EXPECT_EQ(c->ok, ok) << std::oct << mode;
    if (!ok) {
      EXPECT_EQ(c->note, "Other accounts on this computer can read \"" + h.folder.string() +
                             "\". Open Ferrolune once to put that right.");
    }
  }
}

TEST(DoctorReport, LogsCountUpToFiftyMegabytes) {
  // The first round brings the total to exactly `kLogsLimit`, which still passes; the second adds
  // one byte and fails.
  for (auto [extra, ok] : {std::pair<uint64_t, bool>{0, true}, {1, false}}) {
    Home h;
    h.settings(kSettings);
    fs::create_directories(h.folder / "logs/old");
    fs::create_directories(h.folder / "activity");
    // A sub folder counts by its own entry: what it holds is not walked.
    std::ofstream(h.folder / "logs/old/big") << std::string(50'000, 'b');
    std::ofstream(h.folder / "activity/19700") << std::string(10'000, 'a');
    // The size of a folder's own entry differs between file systems, so it's measured instead of
    // assumed. It's read after the file inside was written, because adding names can make the
    // entry grow.
    struct stat old {};
    ASSERT_EQ(::lstat((h.folder / "logs/old").c_str(), &old), 0);
    const fs::path log = h.folder / "logs/ferrolune.log";
    // `resize_file` needs a file that exists, so an empty one is made first.
    std::ofstream(log).close();
    // Sparse: its size counts, not its blocks.
    fs::resize_file(log, detail::kLogsLimit - 10'000 - static_cast<uint64_t>(old.st_size) + extra);
    const std::optional<Check> c = find(h.report(std::nullopt).checks, "Logs");
    EXPECT_EQ(c->ok, ok) << extra;
  }
}

// Here 2 GB means 2^31 = 2,147,483,648 bytes, and exactly that much is enough. When the free space
// can't be told, the check passes instead of raising a problem nobody has seen.
TEST(DoctorReport, DiskSpaceBelowTwoGigabytesIsAProblem) {
  EXPECT_TRUE(detail::disk_space_check(2'147'483'648).ok);
  EXPECT_FALSE(detail::disk_space_check(2'147'483'647).ok);
  EXPECT_TRUE(detail::disk_space_check(std::nullopt).ok);
  EXPECT_EQ(detail::disk_space_check(0).note,
            "This computer has less than 2 GB free, so Ferrolune is working with less. Free up "
            "some space.");
}

TEST(DoctorReport, TextMakers) {
  // Ages are cut down to whole units: 90 seconds are 1 minute, and 172,799 seconds are 47 hours.
  // Days begin at 172,800 seconds, so hours run up to 47 and "1 day" doesn't come up.
  const std::vector<std::pair<uint64_t, std::string>> ages = {
      {0, "moments"},         {59, "moments"},         {60, "1 minute"},   {90, "1 minute"},
      {3599, "59 minutes"},   {3600, "1 hour"},        {172'799, "47 hours"}, {172'800, "2 days"},
  };
  for (const auto& [seconds, text] : ages) EXPECT_EQ(age_text(seconds), text) << seconds;
  const json::Value values[] = {nullptr, "text", 5, true, json::Value::array({1, 2}),
                                json::Value{{"a", 1}}};
  const std::string texts[] = {"none", "text", "5", "true", "[1,2]", R"({"a":1})"};
  // A null pointer, for a member that isn't there, reads the same as a JSON null. Text comes
  // without its quotes, while lists and objects are written as compact JSON.
  EXPECT_EQ(value_text(nullptr), "none");
  for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(value_text(&values[i]), texts[i]);
}

TEST(DoctorReport, SectionsWithoutAgent) {
  Home h;
  const std::string text = h.report(std::nullopt).text;
  EXPECT_TRUE(text.starts_with("Ferrolune doctor report\nMade 2023-11-14 22:13:20Z.\n")) << text;
  EXPECT_TRUE(has_line(text, "PROBLEM Set up: Ferrolune isn't set up yet. Run `ferrolune init`, "
                             "or `ferrolune recover` with your 24 words."));
  // Headings and lines are compared in one piece, so an extra line anywhere in the section would
  // fail the test. The facts are those set in `around`.
  EXPECT_TRUE(has_line(text, "== Setup ==\nFerrolune 0.1.3\nLinux 6.1.0-18-amd64\nDebian GNU/Linux 12 "
                             "(bookworm)\nStandard PC\nExample CPU\n4 cores\n\n== Status =="));
  EXPECT_TRUE(has_line(text, "== Status ==\nThe agent wasn't running.\n\n== What's on this computer =="));
  EXPECT_TRUE(has_line(text, "== Last 30 days ==\nThe record is sealed, and the agent has the key.\n\n== Log =="));
}

TEST(DoctorReport, SectionsWithAgent) {
  Home h;
  h.settings(kSettings);
  // A file Ferrolune doesn't know, in its own folder. It must show up as "Something else", without
  // its name, since a name could tell something about the user.
  std::ofstream(h.folder / "a-stranger") << "x";
  json::Value problems = json::Value::array();
  // More problems than the report lists: the count says 25, but 20 paths follow, which the loop
  // further down counts.
  for (int i = 0; i < 25; ++i) problems.push_back({{"path", "/p/" + std::to_string(i)}, {"why", "gone"}});
  // Each member has its own line or summary. Drives are counted by state, in sorted order, with
  // the quote in a state escaped and a drive without a state counted as unknown. The skipped
  // summary gives no number of folders, so that reads as none. The hold's reason stays
  // `quiet_hours` in the Status section and becomes "quiet hours" in the check.
  const json::Value status = {
      {"state", "idle"},
      {"hold", {{"reason", "quiet_hours"}, {"until", 5}}},
      {"drives", {{{"state", "here"}}, {{"state", "here"}}, {{"state", "a\"b"}}, {{"name", "x"}}}},
      {"skipped_summary", {{"files", 3}, {"bytes", 9}, {"reasons", {{{"reason", "cache"}, {"files", 3}, {"bytes", 9}}}}}},
      {"run", {{"files_seen", 4}, {"bytes_new", 2}}},
      {"problems", problems},
      {"blocked_networks", {{{"id", "n"}}}},
      {"watch", {{"limit", 30}, {"unwatched", true}, {"watched", 29}}}};
  // Listed twice below, so the sums are doubled: 2 + 2 files saved, 10 + 10 bytes new, 8 + 8
  // uploaded and 1 + 1 errors. The failed entry isn't counted as a backup.
  const activity::Entry backup = entry("backup", "saved", 2, 10, 8, 1);
  const activity::Entry failed = entry("failed", "no /home/anna/x");
  const std::string text = h.report(status, {backup, backup, failed}).text;
  for (const char* line :
       {"ok      Holding: Backups are waiting: quiet hours.", "state: idle", "queued: none",
        "folders watched: 29", "watch limit: 30",
        "hold: quiet_hours", "hold until: 5", "blocked networks: 1",
        R"(drives: {"a\"b": 1, "here": 2, "unknown": 1})",
        "skipped: none folders, 3 files, 9 bytes", "  cache: 3 files, 9 bytes",
        "this pass, bytes_new: 2\nthis pass, files_seen: 4", "problems: 25",
        "backups: 2, files saved: 4, bytes new: 20, bytes uploaded: 16, errors: 2",
        "2023-11-14 22:13:20Z backup: saved"}) {
    EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
  }
  size_t listed = 0;
  // Each listed problem begins with two spaces and its hashed path. Searching on from `at + 1`
  // finds the next one without meeting the same line again.
  for (size_t at = text.find("\n  path:"); at != std::string::npos; at = text.find("\n  path:", at + 1)) ++listed;
  EXPECT_EQ(listed, 20u);
  EXPECT_NE(text.find("\nSomething else: "), std::string::npos);
  EXPECT_EQ(text.find("a-stranger"), std::string::npos);
  EXPECT_EQ(text.find("/home/anna"), std::string::npos);
}

TEST(DoctorReport, NamesAreReplacedWhenLongerThanTwoCharacters) {
  // A name of two characters would turn up inside too many ordinary words, so it stays. From three
  // on it's replaced wherever it occurs, even within a word, as "marshland" shows.
  EXPECT_EQ(detail::without_names("on ab, by ab", "ab", std::nullopt), "on ab, by ab");
  EXPECT_EQ(detail::without_names("mars on marshland", "mars", std::nullopt),
            "<this computer> on <this computer>hland");
  EXPECT_EQ(detail::without_names("bob's box", "box", std::string("bob")),
            "<you>'s <this computer>");
  EXPECT_EQ(detail::without_names("bo", "x", std::string("bo")), "bo");
  // Two accented letters take four bytes in UTF-8. The name stays, so its length is counted in
  // characters and not in bytes.
  EXPECT_EQ(detail::without_names("\xc3\xa9\xc3\xa9 ok", "x", std::string("\xc3\xa9\xc3\xa9")),
            "\xc3\xa9\xc3\xa9 ok");
}

// Whatever names the user's files carry, and wherever they turn up (the
// agent's errors, notes, problems, skip reasons, the log, the state folder,
// the settings), the text shows no path, login name or computer name; the
// checks shown on the terminal keep paths as they are.
TEST(DoctorReport, NothingNamesTheUserOrTheComputer) {
  // A fixed seed, so each run tries the same names and a failure can be repeated.
  std::mt19937 random(20240611);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (int round = 0; round < 12; ++round) {
    std::string user, host = "host-";
    // Login names get 3 to 8 letters, each length twice in the 12 rounds. Shorter ones would be
    // left in the text on purpose and fail the search below.
    for (int i = 0; i < 3 + round % 6; ++i) user += letters[random() % letters.size()];
    for (int i = 0; i < 5; ++i) host += letters[random() % letters.size()];
    Home h;
    const std::string home = h.dir.path().string();
    // The login name stands in a folder's name and in the file's name, and a space follows it in
    // the folder. A path taken to end at the space would leave its second half in clear.
    const std::string file = home + "/Documents/" + user + " notes/" + user + ".txt";
    h.settings(R"({"store":{"type":"local","path":")" + home + "/" + user +
               R"("},"host":")" + host + R"(","sources":[")" + home + "/" + user + R"("]})");
    std::ofstream(h.folder / user) << "x";
    fs::create_directories(h.folder / "logs");
    std::ofstream(h.folder / "logs/ferrolune.log")
        << "2024-01-01 00:00:00Z backup saved " << file << "\n2024-01-01 00:00:01Z run on " << host
        << " by " << user << "\n";
    const json::Value status = {
        {"state", "idle"},
        {"last_error", "can't read " + file + ": Permission denied"},
        {"upkeep_error", host + " couldn't reach " + file},
        {"problems", {{{"path", file}, {"why", "locked by " + user + " at " + file}}}},
        {"skipped_summary", {{"reasons", {{{"reason", file}}}}}},
        {"update", {{"note", "moved to " + file}}}};
    const activity::Entry saved = entry("backup", "saved " + file);
    Surroundings around = h.around();
    around.host_name = host;
    around.user = user;
    // The key changes with the round, so that hiding the names doesn't hang on one particular key.
    Report report = build_report(status, {saved}, key_of(uint8_t(round)), around).value();
    std::string checks;
    for (const Check& c : report.checks) checks += c.note + "\n";
    // Parts are searched for as well as the whole path: "/Documents/" or the bare login name would
    // still be found if a path were replaced in part.
    for (const std::string& clear : {home, file, std::string("/Documents/"), user, host}) {
      EXPECT_EQ(report.text.find(clear), std::string::npos) << clear << "\n" << report.text;
    }
    // The checks are for the screen of the person whose files they are.
    EXPECT_NE(checks.find("can't read " + file + ": Permission denied"), std::string::npos)
        << checks;
  }
}

}  // namespace
}  // namespace ferrolune::doctor
