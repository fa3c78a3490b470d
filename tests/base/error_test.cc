/*
 * Builds small error chains by hand and checks how they are searched, classified and worded. A
 * chain here has one root, contexts wrapped round it and causes below it, so the tests separate
 * lookups that stop at the root from those that go on into the causes. The middle part feeds lists
 * of failed paths to restore::Incomplete and compares the report it prints, where grouping, counts
 * and the cut-off show. The last tests pass failures through the early-return macros and count how
 * often a debug check evaluates its condition. No test leaves state behind for another.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/check.h"
#include "base/error_kinds.h"

namespace ferrolune {
namespace {

// The text is the same for every status, so a classifier that tells two of these errors apart can
// only have gone by the number.
Error refused(uint16_t status) { return Error::of(store::Refused{status, "refused"}); }

// `make` is a function, so the chain is built afresh inside the test body. GoogleTest finds
// PrintTo through the argument's type and shows the case's name in place of its raw bytes.
struct ClassifierCase {
  const char* name;
  std::function<Error()> make;
  // Kept apart from `shut_out` because a refusal can be found without locking anyone out: 404, 416
  // and 400 set this one alone.
  bool found_refusal;
  bool shut_out;
  bool internal;
  bool too_much_today;
  friend void PrintTo(const ClassifierCase& c, std::ostream* os) { *os << c.name; }
};

class Classifiers : public ::testing::TestWithParam<ClassifierCase> {};

// Each case goes through all four classifiers, so an error claimed by a second classifier fails as
// surely as one missed by its own.
TEST_P(Classifiers, JudgeTheChain) {
  const auto& c = GetParam();
  Error e = c.make();
  EXPECT_EQ(store::find_refused(e) != nullptr, c.found_refusal);
  EXPECT_EQ(store::is_shut_out(e), c.shut_out);
  EXPECT_EQ(store::is_internal(e), c.internal);
  EXPECT_EQ(store::is_too_much_today(e), c.too_much_today);
}

// The last argument turns each case's name into part of the test's name. GoogleTest wants those
// unique and made of letters, digits and underscores, so a new case's name must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Table, Classifiers,
    ::testing::Values(
        ClassifierCase{"forbidden_under_two_contexts",
                       [] { return refused(403).context("reaching x").context("saving"); }, true,
                       true, false, false},
        ClassifierCase{"unauthorized", [] { return refused(401); }, true, true, false, false},
        ClassifierCase{"payment_required", [] { return refused(402); }, true, true, false, false},
        ClassifierCase{"insufficient_storage", [] { return refused(507); }, true, true, false,
                       false},
        ClassifierCase{"not_found", [] { return refused(404); }, true, false, false, false},
        ClassifierCase{"range", [] { return refused(416); }, true, false, false, false},
        ClassifierCase{"bad_request", [] { return refused(400); }, true, false, false, false},
        // Only the first refusal is judged, even when a deeper one is a 401.
        ClassifierCase{"first_refusal_only",
                       [] { return refused(404).caused_by(refused(401)).context("c"); }, true,
                       false, false, false},
        ClassifierCase{"too_much_today_alone",
                       [] { return Error::of(store::TooMuchToday{"daily limit"}); }, false, false,
                       false, true},
        // Texts that merely mention a status never count.
        ClassifierCase{"contexts_mention_401",
                       [] {
                         // The numbers stand in the root's text and in both contexts, yet no
                         // store::Refused is in the chain, so find_refused must return null.
                         return Error::text("HTTP 401 Unauthorized")
                             .context("status 401")
                             .context("refused with 403");
                       },
                       false, false, false, false},
        ClassifierCase{"json_error_as_cause",
                       [] {
                         // The JSON error lies below a plain text root, so is_internal has to go
                         // down into the causes to find it; looking at the root alone would give
                         // false.
                         return Error::text("reading settings")
                             .caused_by(Error::of(json::JsonError{"expected value"}))
                             .context("loading");
                       },
                       false, false, true, false},
        ClassifierCase{"decode_error_as_cause",
                       [] {
                         return Error::text("reading tree")
                             .caused_by(Error::of(compact::DecodeError{"unexpected end"}));
                       },
                       false, false, true, false},
        ClassifierCase{"internal_root",
                       [] { return Error::of(store::Internal{"local index is corrupt"}); }, false,
                       false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The three chains put the kind in different places: as a cause, as a root under a context, and as
// a bare root. Each is also tried against a classifier of another kind, which must not match.
TEST(Retention, ClassifiersFindTheirKindAnywhere) {
  Error rolled = Error::text("pruning").caused_by(Error::of(retention::RolledBack{"less"}));
  Error gone = Error::of(retention::DataGone{"gone"}).context("pruning");
  Error tripped = Error::of(retention::Tripped{"clock"});
  EXPECT_TRUE(retention::is_rolled_back(rolled));
  EXPECT_FALSE(retention::is_data_gone(rolled));
  EXPECT_TRUE(retention::is_data_gone(gone));
  EXPECT_FALSE(retention::is_tripped(gone));
  EXPECT_TRUE(retention::is_tripped(tripped));
  EXPECT_FALSE(retention::is_rolled_back(tripped));
}

TEST(Lookups, IsLooksAtTheRootOnlyHasLooksEverywhere) {
  // The root is the Message "pass failed": the context "backup" lies outside it and Stopped
  // beneath it. The root is therefore neither the outermost layer nor the deepest cause.
  Error e = Error::text("pass failed").caused_by(Error::of(control::Stopped{})).context("backup");
  EXPECT_FALSE(e.is<control::Stopped>());
  EXPECT_TRUE(e.has<control::Stopped>());
  EXPECT_TRUE(e.is<Message>());
  // A context may be found in the chain but must not also pass for its root.
  EXPECT_FALSE(e.has<Context>() && e.is<Context>());

  // Two contexts don't hide the root from is(), while message() gives the context added last.
  Error busy = Error::of(control::Busy{}).context("catching up").context("backup");
  EXPECT_TRUE(busy.is<control::Busy>());
  EXPECT_EQ(busy.message(), "backup");
}

TEST(ForGood, CallersCompareTheReason) {
  Error e = Error::of(repo::ForGood{repo::ForGood::Reason::LockHeld}).context("opening");
  // root_as looks through the context and returns a pointer, null if the root is of another kind;
  // hence the ASSERT before it is dereferenced.
  const auto* fg = e.root_as<repo::ForGood>();
  ASSERT_NE(fg, nullptr);
  EXPECT_EQ(fg->reason, repo::ForGood::Reason::LockHeld);
  EXPECT_EQ(fg->text(), "another Ferrolune process is using this backup. Try again when it's done");
  EXPECT_EQ(repo::ForGood{repo::ForGood::Reason::WrongKey}.text(),
            "this key doesn't open this backup");
  EXPECT_EQ(repo::ForGood{repo::ForGood::Reason::NewerVersion}.text(),
            "this backup needs a newer version of Ferrolune");
}

TEST(Texts, FixedKindsPrintExactly) {
  EXPECT_EQ(control::Busy{}.text(), "Ferrolune is busy with this backup. Try again when it's done");
  EXPECT_EQ(control::Stopped{}.text(), "stopped");
  EXPECT_EQ(consistent::TooSlow{}.text(), "Linux is taking a while over a local snapshot");
  EXPECT_EQ((Error::of(store::Refused{404, "no such object"}).message()), "no such object");
}

TEST(Texts, DiagnosticForms) {
  // The extra parentheses are needed: the preprocessor splits macro arguments at commas inside
  // braces, though not at those inside parentheses.
  EXPECT_EQ((store::Refused{404, "gone"}.debug()), "Refused { status: 404, message: \"gone\" }");
  EXPECT_EQ(store::Unwell{"slow"}.debug(), "Unwell(\"slow\")");
  EXPECT_EQ(control::Busy{}.debug(), "Busy");
  EXPECT_EQ((restore::Incomplete{3, {{"a", "b"}}}.debug()),
            "Incomplete { restored: 3, failed: [(\"a\", \"b\")] }");
}

// `n` failures, each of its own cause.
std::vector<std::pair<std::string, std::string>> failures(size_t n) {
  std::vector<std::pair<std::string, std::string>> out;
  // The number makes every reason different, so no two failures are grouped. ListsAtMost200Causes
  // also relies on each path starting with "f" to count the lines.
  for (size_t i = 0; i < n; ++i) out.emplace_back("f" + std::to_string(i), "denied " + std::to_string(i));
  return out;
}

// A reason that begins by naming its own path shows the path once.
TEST(Incomplete, EachPathIsNamedOnce) {
  struct Case {
    std::string path;
    std::string reason;
    std::string line;
  };
  // The path counts as named only when a colon follows it directly. "/r/a" is a mere prefix of
  // "/r/ab", so that reason stays whole, and so does "restoring /r/a", which would have nothing
  // left after the cut.
  const Case cases[] = {
      {"/r/a", "restoring /r/a: Permission denied", "  /r/a: Permission denied"},
      {"/r/a", "Permission denied", "  /r/a: Permission denied"},
      {"/r/a", "restoring /r/ab: Permission denied", "  /r/a: restoring /r/ab: Permission denied"},
      {"/r/a", "restoring /r/a", "  /r/a: restoring /r/a"},
  };
  for (const Case& c : cases) {
    std::string t = restore::Incomplete{0, {{c.path, c.reason}}}.text();
    // Everything after the heading is compared, so a surplus line fails too.
    EXPECT_EQ(t.substr(t.find('\n') + 1), c.line);
  }
}

// A folder that refuses every write makes one cause of every file: it reads
// as one line with the count and the first path, then a few more.
TEST(Incomplete, FailuresOfOneCauseAreToldOnce) {
  // As raw strings all 69 reasons differ, since each holds its own path; they become one cause
  // once that opening is cut. The count line names the first path and three more follow, leaving
  // 65 that appear only in the count.
  std::vector<std::pair<std::string, std::string>> failed;
  for (int i = 0; i < 69; ++i) {
    const std::string path = "/r/f" + std::to_string(i);
    failed.emplace_back(path, "restoring " + path + ": Permission denied (os error 13)");
  }
  EXPECT_EQ((restore::Incomplete{0, failed}.text()),
            "0 files restored, but 69 files couldn't be:\n"
            "  69 files: Permission denied (os error 13), the first /r/f0\n"
            "    /r/f1\n"
            "    /r/f2\n"
            "    /r/f3");
}

TEST(Incomplete, CausesComeInTheOrderFirstMetEachWithItsCount) {
  // "restoring" and "writing" lead to the same cause, so the verb before the path doesn't split a
  // group. The group of three stands where /r/a was met, ahead of /r/b, although its other members
  // come later.
  const std::vector<std::pair<std::string, std::string>> failed = {
      {"/r/a", "restoring /r/a: No space left on device (os error 28)"},
      {"/r/b", "blob 00ff is missing"},
      // No reason given is no shared cause.
      {"/r/d", ""},
      {"/r/e", ""},
      {"/r/c", "writing /r/c: No space left on device (os error 28)"},
      {"/r/\x1b[2J", "restoring /r/\x1b[2J: No space left on device (os error 28)"},
  };
  EXPECT_EQ((restore::Incomplete{5, failed}.text()),
            "5 files restored, but 6 files couldn't be:\n"
            "  3 files: No space left on device (os error 28), the first /r/a\n"
            "    /r/c\n"
            "    /r/\\u{1b}[2J\n"
            "  /r/b: blob 00ff is missing\n"
            "  /r/d\n"
            "  /r/e");
}

// Folders and links that failed are counted apart from the files, and a
// cause that several kinds share counts them together; a cause met only by
// things of one kind names that kind.
TEST(Incomplete, FoldersAndLinksAreNotCountedAsFiles) {
  struct Case {
    // These repeat paths from the failure list to give their kind; a failed path in neither list
    // counts as a file. With /r/c as a folder, 3 failures become 2 files and 1 folder.
    std::vector<std::string> folders, links;
    const char* heading;
    const char* grouped;
  };
  // The heading leaves out kinds with a count of zero, so three failed folders give "3 folders"
  // with no mention of files.
  const Case cases[] = {
      {{}, {}, "2 files restored, but 3 files couldn't be:", "3 files"},
      {{"/r/c"}, {}, "2 files restored, but 2 files and 1 folder couldn't be:", "3 of them"},
      {{"/r/a", "/r/b", "/r/c"}, {}, "2 files restored, but 3 folders couldn't be:", "3 folders"},
      {{}, {"/r/a", "/r/b", "/r/c"}, "2 files restored, but 3 links couldn't be:", "3 links"},
      {{"/r/b"}, {"/r/c"}, "2 files restored, but 1 file, 1 folder and 1 link couldn't be:",
       "3 of them"},
  };
  const std::vector<std::pair<std::string, std::string>> failed = {
      {"/r/a", "in the way"}, {"/r/b", "in the way"}, {"/r/c", "in the way"}};
  for (const Case& c : cases) {
    const std::string t = restore::Incomplete{2, failed, c.folders, c.links}.text();
    EXPECT_EQ(t, fmt::format("{}\n  {}: in the way, the first /r/a\n    /r/b\n    /r/c", c.heading,
                             c.grouped));
  }
  // The kind is judged for each cause by itself. With c and d as folders and e as a link, "in the
  // way" still says "2 files", while "denied" mixes kinds and says "3 of them".
  const std::vector<std::pair<std::string, std::string>> two_causes = {
      {"/r/a", "in the way"}, {"/r/b", "in the way"}, {"/r/c", "denied"}, {"/r/d", "denied"},
      {"/r/e", "denied"}};
  EXPECT_EQ((restore::Incomplete{2, two_causes, {"/r/c", "/r/d"}, {"/r/e"}}.text()),
            "2 files restored, but 2 files, 2 folders and 1 link couldn't be:\n"
            "  2 files: in the way, the first /r/a\n"
            "    /r/b\n"
            "  3 of them: denied, the first /r/c\n"
            "    /r/d\n"
            "    /r/e");
  // The same failures with a and b as folders: now each cause has met a single kind, so both name
  // it, though the list as a whole is mixed.
  EXPECT_EQ((restore::Incomplete{2, two_causes, {"/r/a", "/r/b"}, {}}.text()),
            "2 files restored, but 3 files and 2 folders couldn't be:\n"
            "  2 folders: in the way, the first /r/a\n"
            "    /r/b\n"
            "  3 files: denied, the first /r/c\n"
            "    /r/d\n"
            "    /r/e");
}

TEST(Incomplete, ListsAtMost200Causes) {
  struct Case {
    size_t failed;
    size_t lines;         // failure lines printed
    const char* closing;  // last line, when there is one beyond the failures
  };
  // 200 is the last size printed in full. At 201 one failure gives way to the closing line, and
  // 450 leaves 450 - 200 = 250 for it. With 0 there is a heading and nothing else.
  for (const Case& c : {Case{0, 0, nullptr}, Case{200, 200, nullptr}, Case{201, 200, "  and 1 more"},
                        Case{450, 200, "  and 250 more"}}) {
    std::string t = restore::Incomplete{7, failures(c.failed)}.text();
    SCOPED_TRACE(c.failed);
    // With no failures there is no line break to find; find() then gives npos and substr returns
    // the whole text, which must be the bare heading.
    EXPECT_EQ(t.substr(0, t.find('\n')),
              fmt::format("7 files restored, but {} files couldn't be:", c.failed));
    EXPECT_NE(t.back(), '\n');
    size_t failure_lines = 0;
    // The closing line starts with "  and", so this search doesn't count it as a failure.
    for (size_t pos = t.find("\n  f"); pos != std::string::npos; pos = t.find("\n  f", pos + 1)) {
      ++failure_lines;
    }
    EXPECT_EQ(failure_lines, c.lines);
    if (c.closing) {
      EXPECT_EQ(t.substr(t.rfind('\n') + 1), c.closing);
    } else if (c.failed > 0) {
      // Without a closing line the report must end with the last failure, f199 for 200 of them,
      // which shows that none was dropped unannounced.
      EXPECT_EQ(t.substr(t.rfind('\n') + 1), fmt::format("  f{0}: denied {0}", c.failed - 1));
    }
  }
}

TEST(Display, PlainAlternateAndCauses) {
  // message() gives the outermost layer alone, full() joins all of them from the outside in, and
  // causes() lists what lies below the outermost. The call "write" appears in none of these texts
  // and is read from the OsError itself.
  Error e = Error::text("disk full").caused_by(Error::os(28, "write")).context("saving");
  EXPECT_EQ(e.message(), "saving");
  EXPECT_EQ(e.full(), "saving: disk full: No space left on device (os error 28)");
  EXPECT_EQ(e.causes(),
            (std::vector<std::string>{"disk full", "No space left on device (os error 28)"}));
  const OsError* os = e.find<OsError>();
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->code, 28);
  EXPECT_EQ(os->call, "write");
}

TEST(OsCode, FirstOsFailureOrNone) {
  // The OS failure is the root under a context here and a cause below a text in the next check;
  // os_code must find both.
  EXPECT_EQ(os_code(Error::os(ENOENT, "open").context("reading x")), ENOENT);
  EXPECT_EQ(os_code(Error::text("x").caused_by(Error::os(EIO, "read"))), EIO);
  // A chain without an OS failure never passes for one.
  EXPECT_EQ(os_code(Error::text("no such file")), std::nullopt);
  EXPECT_EQ(os_code(Error::of(store::Internal{"x"})), std::nullopt);
}

Result<int> half(int x) {
  if (x % 2) return fail("{} is odd", x);
  return x / 2;
}

Result<int> quarter(int x) {
  // On success the macro yields the value; on failure it returns from quarter at once with the
  // context added. quarter(3) fails here, giving "halving once: 3 is odd".
  int h = FL_TRY_CTX("halving once", half(x));
  // No context is added at this step: quarter(6) gets 3 from the first halving and fails here with
  // plain "3 is odd". The prefix is what tells the two failures apart.
  return FL_TRY(half(h));
}

Result<void> check_even(int x) {
  // Passes a failure on and drops the value, as check_even has none to return.
  FL_CHECK(half(x));
  return {};
}

TEST(Helpers, EarlyReturnKeepsTheFailureAndAddsContext) {
  EXPECT_EQ(*quarter(8), 2);
  auto odd_first = quarter(3);
  ASSERT_FALSE(odd_first);
  EXPECT_EQ(odd_first.error().full(), "halving once: 3 is odd");
  auto odd_second = quarter(6);
  ASSERT_FALSE(odd_second);
  EXPECT_EQ(odd_second.error().full(), "3 is odd");
  EXPECT_TRUE(check_even(4));
  EXPECT_FALSE(check_even(5));
  // The free function context() wraps a failed result in place, without returning from the caller.
  EXPECT_EQ(context(half(1), "outer").error().full(), "outer: 1 is odd");
}

TEST(DebugCheck, StatesInvariantsInDebugBuildsOnly) {
  // Counts the calls of `holds`, which shows whether the macro ran its condition and not merely
  // that it stayed quiet.
  int evaluated = 0;
  auto holds = [&] {
    ++evaluated;
    return true;
  };
  FL_DCHECK(holds());
#ifdef NDEBUG
  EXPECT_EQ(evaluated, 0) << "release builds never evaluate the condition";
#else
  EXPECT_EQ(evaluated, 1);
  size_t size = 3;
  // The failing check runs in a child process, so its abort doesn't end this test. The pattern
  // holds the file's name and the condition as written, so renaming the file or `size` means
  // changing it too; the line number may be anything.
  EXPECT_DEATH(FL_DCHECK(size < 3), "error_test.cc:[0-9]+: check failed: size < 3");
#endif
}

}  // namespace
}  // namespace ferrolune
