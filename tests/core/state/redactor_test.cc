/*
 * Pins down which parts of a message the redactor replaces, and with what: paths become a keyed
 * word, while web addresses, e-mail addresses and long values become fixed markers. The main test
 * is a table of messages in which the expected text marks each path. expand() turns those marks
 * into words through the same redactor, so a case tests where a path starts and ends, and the
 * first test alone fixes what the word looks like. The last test ties the redactor to the system's
 * own error texts.
 */
#include "core/state/redactor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "tests/support/test_keys.h"

namespace ferrolune::logs {
namespace {

using testing::fixed_keys;

// `pattern` with every {path} marker replaced by the redactor's word for
// that path, so a case shows exactly which span was taken for a path.
std::string expand(const Redactor& r, std::string pattern) {
  // Each turn moves the text before a mark to the result, adds the word for the marked path and
  // erases both from the pattern. For "a {{/x y}}\nnext line" that gives "a ", the word for "/x
  // y", and then the rest unchanged. Each opening mark needs its closing one, since the search for
  // it is not checked.
  std::string out;
  for (;;) {
    size_t open = pattern.find("{{");
    if (open == std::string::npos) return out + pattern;
    size_t close = pattern.find("}}", open);
    out += pattern.substr(0, open);
    out += r.path(pattern.substr(open + 2, close - open - 2));
    pattern.erase(0, close + 2);
  }
}

TEST(Redactor, KeyAndPathWordAreFixedForABackup) {
  // Old logs and doctor reports are only comparable while these hold.
  Redactor r = Redactor::of(fixed_keys());
  EXPECT_EQ(r.path("/Users/anna/Documents"), "path:7408e37dec8a");
  // Five characters for "path:" and 12 hex digits.
  EXPECT_EQ(r.path("/Users/anna/Documents").size(), 17u);
  // Letter case counts: two spellings are two paths, even where a disk would treat them as one.
  EXPECT_NE(r.path("/Users/anna/Documents"), r.path("/Users/anna/documents"));
  // Other keys give another word for the same path, so words can be compared only between logs
  // written under the same keys.
  Redactor other = Redactor::of(keys::Keys::generate());
  EXPECT_NE(other.path("/Users/anna/Documents"), r.path("/Users/anna/Documents"));
}

TEST(Redactor, Text) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // {{...}} marks a path
  };
  // A name may hold blanks, so a blank can't end a path. An unquoted path runs to the end of its
  // line, "now" or "today" included, unless a known error ending comes first. A quoted one ends at
  // a quote followed by a blank, a colon or the end of the line, which is why the quote in
  // "Anna's" doesn't close it. Tokens such as dates and "and/or" hold a slash and still stay. The
  // length rule counts the whole token: "token=" and 26 letters make 32, one more than may stay.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"plain words", "Saved 3 files in 2 s.", "Saved 3 files in 2 s."},
      {"path to the end of the line, blanks included", "open /Users/anna/tax 2024.pdf now",
       "open {{/Users/anna/tax 2024.pdf now}}"},
      {"a line feed ends a path", "a /x y\nnext line", "a {{/x y}}\nnext line"},
      {"trailing punctuation belongs to the path", "copied /a/b.", "copied {{/a/b.}}"},
      {"home folder", "~/Documents/x", "{{~/Documents/x}}"},
      {"quoted path before an error ending",
       "\"/Users/anna/x\": No such file or directory", "\"{{/Users/anna/x}}\": No such file or directory"},
      {"single quotes", "read '/a/b c' again", "read '{{/a/b c}}' again"},
      {"a quote inside a name does not close the path",
       "kept out '/Users/x/Anna's Holiday Pictures' (large)",
       "kept out '{{/Users/x/Anna's Holiday Pictures}}' (large)"},
      {"a closing quote at the end of the line", "'/a/b'", "'{{/a/b}}'"},
      // An opening bracket is no closer, so one at a token start is part of
      // the token, and the path runs to the end of the line.
      {"parenthesis at a token start", "reading (/a/b) failed", "reading {{(/a/b) failed}}"},
      {"bracket at a token start", "[/a/b] x", "{{[/a/b] x}}"},
      {"parenthesis copied before a token start", "call f()(/a/b) then",
       "call f()({{/a/b}}) then"},
      {"backticks", "`/a/b` x", "`{{/a/b}}` x"},
      {"a colon after a replacement starts a token", "(https://x.y):/a/b",
       "{{(https://x.y):/a/b}}"},
      {"a colon starts a token", "see https://x.y):/a/b", "see <web address>):{{/a/b}}"},
      {"error ending without quotes", "open /tmp/a b: Permission denied (os error 13)",
       "open {{/tmp/a b}}: Permission denied (os error 13)"},
      {"glibc: no such device or address", "open /dev/x: No such device or address (os error 6)",
       "open {{/dev/x}}: No such device or address (os error 6)"},
      {"glibc: timed out", "read /mnt/nas/f: Connection timed out (os error 110)",
       "read {{/mnt/nas/f}}: Connection timed out (os error 110)"},
      {"glibc: busy", "rename /media/a/b: Device or resource busy (os error 16)",
       "rename {{/media/a/b}}: Device or resource busy (os error 16)"},
      {"the earliest ending counts", "x /a: File exists: Is a directory",
       "x {{/a}}: File exists: Is a directory"},
      {"lone slash", "a / b", "a / b"},
      {"slash at the end", "a /", "a /"},
      {"digits and slashes", "on 12/05/2024", "on 12/05/2024"},
      {"words with a slash", "read/write, And/Or I/O, n/a input/output.",
       "read/write, And/Or I/O, n/a input/output."},
      {"capital dotted I lowers to no word", "\xC4\xB0/O", "{{\xC4\xB0/O}}"},
      {"relative path", "saved docs/report.txt today", "saved {{docs/report.txt today}}"},
      {"letters of any script", "moved \xE6\x96\x87\xE4\xBB\xB6/\xE7\x85\xA7 ok",
       "moved {{\xE6\x96\x87\xE4\xBB\xB6/\xE7\x85\xA7 ok}}"},
      {"a no-break space starts a token", "x\xC2\xA0/a/b", "x\xC2\xA0{{/a/b}}"},
      {"a name, an equals sign and a path", "at file=/Users/x y", "at {{file=/Users/x y}}"},
      {"web address", "see https://example.com/a?b=c and more", "see <web address> and more"},
      {"web address after an angle bracket", "<https://x.y/z> a", "{{<https://x.y/z> a}}"},
      {"underscore in the scheme: no web address", "a_b://x", "{{a_b://x}}"},
      {"after a replacement comes no token start", "https://x.y)/a/b", "<web address>)/a/b"},
      {"e-mail address", "mail anna@example.com now", "mail <email> now"},
      {"at sign first", "@anna.b", "@anna.b"},
      {"no dot after the at sign", "anna@localhost", "anna@localhost"},
      {"31 characters stay", "v " + std::string(31, 'A'), "v " + std::string(31, 'A')},
      {"32 characters are a long value", "v " + std::string(32, 'A'), "v <long value>"},
      {"the whole token counts", "token=" + std::string(26, 'A'), "<long value>"},
      {"32 with a slash and a letter are a path", "v " + std::string(30, 'A') + "/b",
       "v {{" + std::string(30, 'A') + "/b}}"},
      {"32 digits and slashes are a long value", std::string(16, '1') + "/" + std::string(15, '2'),
       "<long value>"},
      {"not UTF-8 without a letter", "bad \xFF/\xFE name", "bad \xEF\xBF\xBD/\xEF\xBF\xBD name"},
      {"not UTF-8 in a path", "open /tmp/\xFF.txt", "open {{/tmp/\xEF\xBF\xBD.txt}}"},
  };
  Redactor r = Redactor::of(fixed_keys());
  for (const Case& c : cases) {
    // Both sides use the same redactor, so the words match only if text() took exactly the marked
    // span. For bytes that aren't UTF-8, the expected word is that of the path after their
    // replacement.
    EXPECT_EQ(r.text(c.in), expand(r, c.want)) << c.name;
  }
}

TEST(Redactor, GlibcErrorsKeepTheirWords) {
  // The texts this build's errors carry (base/error.cc) must end a path.
  Redactor r(blake3::Key{});
  // Each of these codes needs its text among the endings the redactor knows. A code that is
  // missing there would have its words swallowed with the path, and the log would no longer say
  // what went wrong.
  for (int code : {EACCES, EPERM, ENOENT, ENOSPC, EIO, EISDIR, ENOTDIR, EROFS, ENOTEMPTY, EEXIST,
                   ENXIO, ETIMEDOUT, EBUSY, EMFILE, ENODEV, ESTALE, EDQUOT, ELOOP, ENAMETOOLONG,
                   EOPNOTSUPP}) {
    // The blank in the path matters: only the error ending can show where this path stops.
    std::string error = Error::os(code, "open", "/srv/data/x y").message();
    std::string out = r.text(error);
    // Taken from the C library at run time, so the test follows the texts of the system it runs
    // on.
    std::string words = std::strerror(code);
    EXPECT_NE(out.find(": " + words), std::string::npos) << out;
    // Needed beside the check above, which a message left wholly unredacted would pass too.
    EXPECT_EQ(out.find("/srv"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace ferrolune::logs
