// What `status` and `pause` make of the agent's replies: the status lines
// as goldens over crafted replies (each member in place, missing, or of
// another type), the skipped summary's one line, and the pause sentences
// around the end of the hour. A reply that doesn't read at all, and the
// agent's error, are the ask's (cli/console/ask_test.cc).
#include "cli/commands/status.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "cli/commands/pause.h"
#include "cli/commands/resume.h"
#include "cli/console/skipped_summary.h"
#include "core/json/json_reader.h"
#include "core/json/json_record.h"
#include "tests/core/state/time_zone.h"

namespace ferrolune::main {
namespace {

// Most cases start as JSON text that reply() parses and read() turns into a StatusReply, so the
// text functions are tested on records that went through the real deserialization, mistyped
// members included. Expected output is compared whole, which makes the order of lines, blank lines
// and the final line break part of each check. The status, skipped and pause texts take the time
// as an argument, so ages and ends are worked out from kNow and not from the clock: a last_success
// of 1699992800 is 7200 seconds earlier, hence "2 hours ago".
constexpr uint64_t kNow = 1'700'000'000;  // 2023-11-14 22:13:20Z

// Parses any JSON text, and so serves for the skipped summaries further down as well as for whole
// replies. Text that isn't JSON fails the running test, with the text itself in the message.
json::Value reply(std::string_view text) {
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v) << text;
  // EXPECT_TRUE records a failure and carries on, so a parse that failed must not be dereferenced
  // here; an empty value goes on instead.
  return v ? *v : json::Value();
}

// The reply as the commands get it: read as the status record.
records::StatusReply read(json::Value reply) {
  Result<records::StatusReply> r = json::deserialize_value<records::StatusReply>(std::move(reply));
  // The streamed operand is evaluated only when the expectation fails, so error() isn't asked of a
  // result that holds a record.
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : records::StatusReply{};
}

// Follows the state's line directly, or the line on the pass or the waiting changes when there is
// one. Each expected text is built around it, so a new wording is changed here once.
const std::string kHead = "End-to-end encrypted. Only you hold the key.\n";

TEST(StatusText, LinesComeInTheirOrderEachOnlyWhenItsMemberIsThere) {
  // The expected clock times are UTC ones, such as 22:13 on 15 Nov for a walk_owed of kNow plus
  // 86400 seconds. The zone has to be set before a text is made.
  ferrolune::testing::Zone utc("UTC");
  struct Case {
    const char* what;
    std::string reply;
    std::string lines;
  };
  // The long case fixes the order of the lines, which isn't the order of the members in its JSON.
  // It also shows two ways of treating bad list entries: a drive or problem that is an object
  // keeps its line with the unread text left empty, giving the blank line and the ": " line, while
  // the 7 among the unreadable names is dropped. Elsewhere a member of the wrong type counts as
  // missing: a last_success of -3 gives "No backup yet", and the text "true" doesn't count as
  // words_unconfirmed.
  const Case cases[] = {
      {"an empty reply", "{}", "unknown\n" + kHead + "No backup yet\n"},
      {"a success without protected bytes is 0 KB",
       R"({"state":"idle","last_success":1699999990})",
       "idle\n" + kHead + "Last backup just now, 0 KB\n"},
      {"every line",
       R"({"state":"backing up","last_success":1699992800,"protected_bytes":2500000000,
           "last_error":"storage refused the pack","upkeep_error":"the prune stopped",
           "words_unconfirmed":true,
           "hold":{"reason":"quiet_hours","note":"Quiet hours until 07:00."},
           "update":{"note":"A new version is ready."},
           "low_power_note":"Going slower to save power.",
           "upload":{"note":"Going slower to leave room on the network."},
           "copied":{"kind":"restored","note":"This computer looks restored from an older copy."},
           "clock_note":"This computer's clock is 1 day ahead, so times here may be off.",
           "low_disk_note":"Under 2 GB free, so Ferrolune cleared its cache. Backups carry on.",
           "watch":{"limit":20000,"unwatched":true,"watched":19980,"note":"Ferrolune watches 19980 of your folders."},
           "settings_note":"Settings were changed outside the app.",
           "skipped_summary":{"files":1,"bytes":2000,"folders":1,"as_of":1699999880},
           "changes":{"folders":3,"walk_owed":1700086400},
           "drives":[{"note":"Drive A is here."},{"name":"B"}],
           "problems":[{"path":"/home/ann/a","why":"locked"},{"path":5}],
           "unreadable":["ab12",7,"cd34"],
           "pid":42})",
       "backing up\n" + kHead +
           "Last backup 2 hours ago, 2.5 GB\n"
           "storage refused the pack\n"
           "Upkeep didn't finish: the prune stopped\n"
           "Nothing is uploaded until you've confirmed your 24 words. Run `ferrolune "
           "confirm-words`, and `ferrolune words` to see them again first.\n"
           "Quiet hours until 07:00.\n"
           "A new version is ready.\n"
           "Going slower to save power.\n"
           "Going slower to leave room on the network.\n"
           "This computer looks restored from an older copy.\n"
           "This computer's clock is 1 day ahead, so times here may be off.\n"
           "Under 2 GB free, so Ferrolune cleared its cache. Backups carry on.\n"
           "Ferrolune watches 19980 of your folders.\n"
           "Settings were changed outside the app.\n"
           "Turn on automatic date and time: `timedatectl set-ntp true`.\n"
           "If that's right, `ferrolune continue-as-this-mac` puts this away.\n"
           "Skipped 1 folder and 1 file, 2 KB, as of 2 minutes ago.\n"
           "Ferrolune looks through all your files by 22:13 on 15 Nov 2023 in case it missed a "
           "change; nothing needs doing.\n"
           "Drive A is here.\n"
           "\n"
           "/home/ann/a: locked\n"
           ": \n"
           "In storage but not readable with this key, so left out: ab12\n"
           "In storage but not readable with this key, so left out: cd34\n"},
      {"a hold for the settings already says what the settings note would",
       R"({"state":"paused","hold":{"reason":"settings","note":"Waiting for you to look at the settings."},
           "settings_note":"Settings were changed outside the app."})",
       "paused\n" + kHead + "No backup yet\nWaiting for you to look at the settings.\n"},
      {"an idle agent kept from backing up says what it waits for",
       R"({"state":"idle","waiting_for":"the backup folder"})",
       "waiting for the backup folder\n" + kHead + "No backup yet\n"},
      {"a paused agent is paused, whatever else it waits for",
       R"({"state":"paused","waiting_for":"room on the disk"})",
       "paused\n" + kHead + "No backup yet\n"},
      {"a settings note without a hold is said",
       R"({"state":"idle","hold":null,"settings_note":"Settings were changed outside the app."})",
       "idle\n" + kHead + "No backup yet\nSettings were changed outside the app.\n"},
      {"members of another type drop their lines",
       R"({"state":5,"last_success":-3,"protected_bytes":"a lot","last_error":null,
           "upkeep_error":false,"words_unconfirmed":"true","hold":"Paused.",
           "update":{"note":7},"clock_note":{"note":"x"},"copied":"yes",
           "skipped_summary":{"files":-1,"bytes":5},"changes":{"walk_owed":1.5},
           "drives":{"note":"x"},"problems":"none","unreadable":"ab12",
           "watch":{"note":["x"]}})",
       "unknown\n" + kHead + "No backup yet\n"},
      {"a copied note that isn't a text still asks to put the copy away",
       R"({"state":"idle","copied":{"kind":"cloned"}})",
       "idle\n" + kHead + "No backup yet\n"
           "If that's right, `ferrolune continue-as-this-mac` puts this away.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status_text(read(reply(c.reply)), kNow), c.lines) << c.what;
  }
}

// What a person waits for: how far the pass has got, and when waiting
// changes are taken.
TEST(StatusText, SaysHowFarThePassIsAndWhenTheNextOneComes) {
  ferrolune::testing::Zone utc("UTC");
  struct Case {
    const char* what;
    std::string reply;
    std::string second_line;  // after the state's line; empty: the head follows
  };
  // A bare member without the braces around it, to be spliced into the replies below; each of them
  // has to supply the comma before it and the closing brace.
  const std::string run = R"("run":{"files_seen":1234,"bytes_seen":120000000})";
  // With a known total, the amount comes from first_backup and not from run: 90000000 of
  // 5000000000 reads "90 MB of 5 GB", though bytes_seen is 120000000. With a null total it falls
  // back to bytes_seen, "120 MB". An empty run still gives a line of zeros, but a missing one
  // gives none. For waiting changes the note is what gets printed, so next_pass alone adds
  // nothing.
  const Case cases[] = {
      {"a pass: what it has seen so far", R"({"state":"backing up",)" + run + "}",
       "So far 1234 files, 120 MB.\n"},
      {"the first backup: of its known total",
       R"({"state":"backing up",)" + run +
           R"(,"first_backup":{"bytes_done":90000000,"bytes_total":5000000000}})",
       "So far 1234 files, 90 MB of 5 GB.\n"},
      {"the first backup before its total is known",
       R"({"state":"backing up",)" + run +
           R"(,"first_backup":{"bytes_done":90000000,"bytes_total":null}})",
       "So far 1234 files, 120 MB.\n"},
      {"a pass that has just begun", R"({"state":"backing up","run":{}})", "So far 0 files, 0 KB.\n"},
      {"no run counts", R"({"state":"backing up"})", ""},
      {"changes wait for the next pass",
       R"({"state":"idle","changes":{"next_pass":1700000100,"note":"Changes are waiting. The next backup starts at 22:15."}})",
       "Changes are waiting. The next backup starts at 22:15.\n"},
      {"a time without a note says nothing", R"({"state":"idle","changes":{"next_pass":1700000100}})",
       ""},
      {"nothing waits", R"({"state":"idle","changes":{"next_pass":null,"note":null}})", ""},
      {"run counts while idle are the last pass's", R"({"state":"idle",)" + run + "}", ""},
  };
  for (const Case& c : cases) {
    // The expected first line is picked by looking for "idle" with its quotes in the reply's text.
    // Any reply without it is taken to be backing up, so a case with a third state would need more
    // than a new row.
    EXPECT_EQ(status_text(read(reply(c.reply)), kNow), c.reply.find("\"idle\"") != std::string::npos
                                                     ? "idle\n" + c.second_line + kHead + "No backup yet\n"
                                                     : "backing up\n" + c.second_line + kHead +
                                                           "No backup yet\n")
        << c.what;
  }
}

TEST(StatusText, OnlyTheFirstTenProblemsAreShown) {
  json::Value r = reply(R"({"state":"idle"})");
  r["problems"] = json::Value::array();
  std::string expected = "idle\n" + kHead + "No backup yet\n";
  // Twelve problems go in, /p0 to /p11, and only /p0 to /p9 are expected. Nothing in the text
  // mentions the two that were cut.
  for (int i = 0; i < 12; ++i) {
    r["problems"].push_back({{"path", "/p" + std::to_string(i)}, {"why", "gone"}});
    if (i < 10) expected += "/p" + std::to_string(i) + ": gone\n";
  }
  EXPECT_EQ(status_text(read(r), kNow), expected);
}

// Names of files and volumes are whatever their makers chose: an escape
// sequence or a line break in one must not steer the terminal or pass for
// a line of its own.
TEST(StatusText, TextsFromTheReplyReachTheTerminalEscaped) {
  json::Value r = reply(R"({"state":"idle"})");
  // A hex escape in a C++ literal takes in all the hex digits that follow it, so the character
  // after \x1b matters: "]" and "[" end the escape, where a letter from a to f would become part
  // of it.
  r["problems"] = json::Value::array({{{"path", "/a\x1b]0;owned\x07"}, {"why", "one\ntwo"}}});
  r["drives"] = json::Value::array({{{"note", "Drive \x1b[2J is here."}}});
  r["unreadable"] = json::Value::array({"ab\rcd"});
  EXPECT_EQ(status_text(read(r), kNow),
            "idle\n" + kHead +
                "No backup yet\n"
                "Drive \\u{1b}[2J is here.\n"
                "/a\\u{1b}]0;owned\\u{7}: one\\ntwo\n"
                "In storage but not readable with this key, so left out: ab\\rcd\n");
}

// The summary as the status reply reads it: one that isn't an object is
// none, and each count that doesn't read is absent.
std::optional<records::SkippedSummary> summary_read(const std::optional<std::string>& text) {
  // No text at all is the reply without the member, kept apart from the text "null", which does go
  // through the deserializer.
  if (!text) return std::nullopt;
  // A failure to deserialize isn't a test failure here, unlike in read(): cases such as "[1]" are
  // meant to end up as no summary.
  Result<records::SkippedSummary> read =
      json::deserialize_value<records::SkippedSummary>(reply(*text));
  return read ? std::optional(*read) : std::nullopt;
}

TEST(SkippedSummaryLine, OneWholeLineOrNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> summary;
    std::string line;
  };
  // The line needs both files and bytes to read, and files or folders above zero. Folders that
  // don't read count as 0, and a missing or negative as_of becomes "not counted yet". Sizes are
  // cut, not rounded: 999999 bytes is 999 KB. An as_of of 1699996400 is 3600 seconds before kNow,
  // so "1 hour ago".
  const Case cases[] = {
      {"absent", std::nullopt, ""},
      {"null", "null", ""},
      {"not an object", "[1]", ""},
      {"no files", R"({"bytes":1})", ""},
      {"bytes as text", R"({"files":1,"bytes":"1"})", ""},
      {"negative files", R"({"files":-1,"bytes":1})", ""},
      {"one file in one folder, counted an hour ago",
       R"({"files":1,"bytes":999999,"folders":1,"as_of":1699996400})",
       "Skipped 1 folder and 1 file, 999 KB, as of 1 hour ago.\n"},
      {"never counted, folders unknown", R"({"files":3,"bytes":2000000000})",
       "Skipped 0 folders and 3 files, 2 GB, not counted yet.\n"},
      {"mistyped folders and time", R"({"files":1,"bytes":0,"folders":"2","as_of":-5})",
       "Skipped 0 folders and 1 file, 0 KB, not counted yet.\n"},
      // Nothing left out is nothing to say.
      {"nothing skipped", R"({"files":0,"bytes":0,"folders":0,"as_of":1699996400})", ""},
      {"only folders", R"({"files":0,"bytes":0,"folders":2,"as_of":1699996400})",
       "Skipped 2 folders and 0 files, 0 KB, as of 1 hour ago.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skipped_summary_line(summary_read(c.summary), kNow), c.line) << c.what;
  }
}

// `resume` says whether there was a pause to end, then what it can't end:
// a hold of another kind, or what an agent kept from backing up waits for.
TEST(ResumeText, SaysWhetherAPauseEndedAndWhatStillHolds) {
  struct Case {
    const char* what;
    bool was_paused;
    std::string after;
    std::string text;
  };
  // Spliced unescaped into a JSON string below, so it may hold backquotes but no double quotes or
  // backslashes.
  const std::string quiet =
      "Quiet hours hold backups until 07:00; then they start again by themselves. `ferrolune "
      "quiet-hours off` turns quiet hours off and lets them run now.";
  // A hold's note is printed as it comes. Without a hold, last_error is said only if waiting_for
  // or waiting_for_storage shows that the agent is kept from backing up; on its own it adds
  // nothing. When waiting_for has no last_error beside it, a general sentence is built from it. A
  // line break in a note stays a line break, as the settings case expects, while an escape
  // character is still made visible.
  const Case cases[] = {
      {"a pause ended", true, R"({"state":"idle","hold":null})", "Resumed.\n"},
      {"nothing paused, nothing holding", false, R"({"state":"idle","hold":null})",
       "Nothing was paused.\n"},
      {"nothing paused, quiet hours hold", false,
       R"({"state":"paused","hold":{"reason":"quiet_hours","note":")" + quiet + R"("}})",
       "Nothing was paused.\n" + quiet + "\n"},
      {"a pause ended, but this computer is hot", true,
       R"({"state":"paused","hold":{"reason":"hot","note":"This computer is running hot."}})",
       "Resumed.\nThis computer is running hot.\n"},
      {"the settings hold, their note over lines", false,
       R"({"state":"paused","hold":{"reason":"settings","note":"Put this right.\n`sources` is missing"}})",
       "Nothing was paused.\nPut this right.\n`sources` is missing\n"},
      {"an idle agent kept from backing up", false,
       R"({"state":"idle","hold":null,"waiting_for":"the backup folder",
           "last_error":"The folder that holds your backup isn't there."})",
       "Nothing was paused.\nThe folder that holds your backup isn't there.\n"},
      {"what it waits for, without its words", false,
       R"({"state":"idle","hold":null,"waiting_for":"room on the disk"})",
       "Nothing was paused.\nBackups are waiting for room on the disk. `ferrolune status` says "
       "more.\n"},
      {"an agent that can't open the backup", true,
       R"({"state":"idle","waiting_for_storage":true,
           "last_error":"Storage at s3.example.com can't be reached."})",
       "Resumed.\nStorage at s3.example.com can't be reached.\n"},
      {"a pass that failed is no hold", false,
       R"({"state":"idle","hold":null,"last_error":"The last backup failed."})",
       "Nothing was paused.\n"},
      {"a note from outside reaches the terminal escaped", false,
       R"({"state":"paused","hold":{"reason":"blocked_network","note":"You've blocked \u001b[2J."}})",
       "Nothing was paused.\nYou've blocked \\u{1b}[2J.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resume_text(c.was_paused, read(reply(c.after))), c.text) << c.what;
  }
}

TEST(PauseText, SaysHowLongThePauseLasts) {
  ferrolune::testing::Zone utc("UTC");
  const std::string hour = "Paused for an hour. For longer, run `ferrolune pause --for MINUTES`.\n";
  // Takes the minutes already rounded, so the cases below spell out the rounding themselves. Only
  // 1 takes the singular; 0 reads "0 minutes".
  auto minutes = [](int n) {
    return "Paused for " + std::to_string(n) + (n == 1 ? " minute" : " minutes") +
           ", which is what's left of today's hour. For longer, run `ferrolune pause "
           "--for MINUTES`.\n";
  };
  // Goes through JSON as well, so that the largest uint64_t, which these cases use for a pause
  // with no end, is tested as a number read from a reply.
  auto until = [](uint64_t t) { return read(json::Value{{"paused_until", t}}); };
  struct Case {
    const char* what;
    bool given;
    records::StatusReply reply;
    std::string said;
  };
  // With --for the end is given as a time, with the date once it falls on another day: kNow is
  // 22:13:20, so 300 seconds more is 22:18 and 7200 more is 00:13 on 15 Nov. Without it, the
  // seconds left are rounded up to minutes: 90 gives 2, 3540 gives 59, and 3541 gives 60, from
  // where the hour's sentence takes over. An end 10 seconds ago must give 0 minutes, since a plain
  // unsigned subtraction would wrap to a huge number. No end, or none that reads, gives the hour's
  // sentence.
  const Case cases[] = {
      {"--for: until the reply's end", true, until(kNow + 300), "Paused until 22:18.\n"},
      {"--for: an end on another day", true, until(kNow + 7200),
       "Paused until 00:13 on 15 Nov 2023.\n"},
      {"--for with no end", true, until(std::numeric_limits<uint64_t>::max()), "Paused.\n"},
      {"--for with an empty reply", true, {}, "Paused.\n"},
      {"90 s left: rounded up", false, until(kNow + 90), minutes(2)},
      {"30 s left: a minute", false, until(kNow + 30), minutes(1)},
      {"3540 s left", false, until(kNow + 3540), minutes(59)},
      {"3541 s left is 60 minutes: the hour", false, until(kNow + 3541), hour},
      {"3601 s left", false, until(kNow + 3601), hour},
      {"an end in the past", false, until(kNow - 10), minutes(0)},
      {"no end", false, until(std::numeric_limits<uint64_t>::max()), hour},
      {"no paused_until", false, read(json::Value{{"state", "paused"}}), hour},
      {"paused_until of another type", false, read(json::Value{{"paused_until", "soon"}}), hour},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pause_text(c.given, c.reply, kNow, false), c.said) << c.what;
  }
  // A program with no terminal can't ask for more: a person at one can.
  const std::string at_a_terminal = " at a terminal.\n";
  // Cuts the final full stop and line break, two characters, so that " at a terminal." can close
  // the same sentence.
  EXPECT_EQ(pause_text(false, until(kNow + 3601), kNow, true),
            hour.substr(0, hour.size() - 2) + at_a_terminal);
  EXPECT_EQ(pause_text(false, until(kNow + 90), kNow, true),
            minutes(2).substr(0, minutes(2).size() - 2) + at_a_terminal);
  // With --for there is no hint about a longer pause, so the last argument changes nothing.
  EXPECT_EQ(pause_text(true, until(kNow + 300), kNow, true), "Paused until 22:18.\n");
}

}  // namespace
}  // namespace ferrolune::main
