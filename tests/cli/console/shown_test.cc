/*
 * Checks that text from outside can't carry live control characters to the terminal. The first
 * test gives typed text straight to shown(), which escapes it and cuts it at kShownLength. The
 * second plants one hostile name in the inputs of several listings and summaries, then looks
 * through their output for its raw and its escaped form.
 */
#include "cli/console/shown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_kinds.h"
#include "cli/commands/activity.h"
#include "cli/commands/backup_now.h"
#include "cli/commands/ls.h"
#include "cli/commands/search.h"
#include "cli/commands/versions.h"

namespace ferrolune::cli {
namespace {

TEST(Shown, TypedTextReachesTheTerminalVisibleAndCut) {
  struct Case {
    const char* name;
    std::string typed;
    std::string shown;
  };
  const std::string longest(kShownLength, 'a');
  // The length counts characters as typed, neither bytes nor what is printed. In the case that
  // never splits a character, kShownLength - 1 letters and the first two-byte character fill the
  // length exactly, and the second one gives way to the dots.
  const Case cases[] = {
      {"plain", "backup-now", "backup-now"},
      {"empty", "", ""},
      {"printable_non_ascii", "caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
      {"escape_sequence", "\x1b[2J\x1b]0;owned\x07", "\\u{1b}[2J\\u{1b}]0;owned\\u{7}"},
      {"common_controls", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"nul_and_del", std::string("a\0b\x7f", 4), "a\\u{0}b\\u{7f}"},
      {"c1_control_csi", "\xc2\x9b" "31m", "\\u{9b}31m"},
      {"bidi_override", "abc\xe2\x80\xae" "fdp.exe", "abc\\u{202e}fdp.exe"},
      {"zero_width_and_line_separator", "a\xe2\x80\x8b" "b\xe2\x80\xa8", "a\\u{200b}b\\u{2028}"},
      {"backslash_is_escaped_too", "\\u{1b}", "\\\\u{1b}"},
      {"invalid_byte", "a\xff" "b", "a\\xffb"},
      {"truncated_sequence", "\xe2\x82", "\\xe2\\x82"},
      {"overlong_slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"exactly_the_length", longest, longest},
      {"one_past_the_length", longest + "b", longest + "..."},
      {"escapes_count_as_one_each", std::string(kShownLength + 1, '\x1b'),
       [] {
         std::string s;
         // Each typed escape prints as six characters but counts as one, so kShownLength of them
         // stay and the one beyond becomes the dots.
         for (size_t i = 0; i < kShownLength; ++i) s += "\\u{1b}";
         return s + "...";
       }()},
      {"a_cut_never_splits_a_character", std::string(kShownLength - 1, 'a') + "\xc3\xa9\xc3\xa9",
       std::string(kShownLength - 1, 'a') + "\xc3\xa9..."},
      {"huge", std::string(128 * 1024, 'x'), std::string(kShownLength, 'x') + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.typed), c.shown) << c.name;
}

// A name saved in the backup or found on disk is shown escaped wherever text
// for people shows it, whole (a path is not cut), so that it can neither
// steer the terminal nor forge a line of the listing around it.
TEST(Shown, StoredAndFoundNamesReachTheTerminalEscaped) {
  // An escape sequence, a line break with an indent that could pass for a row of a listing, and a
  // byte that isn't UTF-8.
  const std::string hostile = "a\x1b]0;owned\x07\n  b\xff";
  const std::string escaped = "a\\u{1b}]0;owned\\u{7}\\n  b\\xff";
  // The hostile name stands at the end, past twice the cut length, so a path that was cut would
  // lose it and the count below would fall short.
  const std::string path = "/Users/ann/" + std::string(2 * kShownLength, 'p') + "/" + hostile;
  const std::string shown_path =
      "/Users/ann/" + std::string(2 * kShownLength, 'p') + "/" + escaped;

  history::Found found;
  found.hits.push_back({.path = path});
  found.total = 1;
  history::FileHistory versions;
  versions.others.push_back({hostile, "7"});
  activity::Entry pass;
  pass.kind = "backup";
  pass.saved = {{path, 1}};
  pass.problems = {{path, hostile}};
  pass.left = {{path, hostile, 1, 1}};
  activity::Entry failed;
  failed.kind = "failed";
  failed.note = "couldn't read " + path;
  activity::Entry kept_out;
  kept_out.kind = "kept_out";
  kept_out.kept_out = {{path, hostile, 1, 1}};
  repo::Snapshot snapshot;
  snapshot.stats.errors = 1;
  backup::Progress progress;
  progress.unreadable(path, hostile);

  struct Case {
    const char* what;
    std::string text;
    size_t names;  // how many times a name appears
  };
  // The eight in activity: five from the pass (one saved, two each for the problem and for what
  // was left), one in the failed note, two in kept_out.
  const Case cases[] = {
      {"ls", main::entry_lines({records::LsEntry{false, 0, hostile, std::nullopt, 1}}), 1},
      {"search", main::search_text(found, 0), 1},
      {"versions", main::versions_text(versions, 0), 1},
      {"activity", main::activity_text({pass, failed, kept_out}, 0), 8},
      // The pass keeps a path's own bytes: the path and the reason both show
      // the name byte for byte.
      {"the pass's problems", main::backup_summary(snapshot, 1, progress), 2},
      {"restore's problems", restore::Incomplete{1, {{path, hostile}}}.text(), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text.find(hostile), std::string::npos) << c.what << ": " << c.text;
    // A name escaped only in part would no longer match the raw one above, so the escape character
    // is looked for by itself.
    EXPECT_EQ(c.text.find('\x1b'), std::string::npos) << c.what;
    size_t count = 0;
    for (size_t at = c.text.find(escaped); at != std::string::npos;
         at = c.text.find(escaped, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, c.names) << c.what << ": " << c.text;
  }
  // The counts cover the name alone; this shows that the folders before it come through uncut too.
  EXPECT_NE(main::search_text(found, 0).find(shown_path), std::string::npos);
}

}  // namespace
}  // namespace ferrolune::cli
