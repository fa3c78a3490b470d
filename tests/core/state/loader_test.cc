/*
 * Checks how the settings file is read and what becomes of a damaged one. A file that can't be
 * parsed or has no usable store fails as a whole, while a bad member elsewhere is reported as a
 * problem and the rest is kept. The tests write a file into a temporary home, load it and compare
 * the problems, the unknown keys and whether backups must wait. The later ones add the record of
 * accepted settings: accepting copies the file into it, undoing writes it back over the file, and
 * a load given the keys holds the file against it.
 */
#include "core/state/loader.h"

#include <gtest/gtest.h>

#include "base/error_kinds.h"
#include "core/state/guard.h"
#include "platform/host.h"
#include "tests/core/state/state_home.h"

namespace ferrolune::config {
namespace {
namespace fs = std::filesystem;
using testing::StateHome;

// Part of nearly every file written here, because a missing store fails the whole load and would
// hide what a test is about.
constexpr const char* kStore = R"("store":{"type":"local","path":"/backup"})";

// A settings file: the local store, then the members given.
std::string settings(const std::string& members) {
  // The comma is written only when members follow, so `settings(\"\")` is valid JSON of 43
  // characters: 41 for the store and two braces.
  return std::string("{") + kStore + (members.empty() ? "" : ",") + members + "}";
}

// Loads a settings file of the local store and `members`, from a home of
// its own.
Result<Loaded> load_members(const std::string& members) {
  // The null keys make this an unguarded load: the file isn't held against any accepted settings,
  // so only what it says itself can cause a problem.
  StateHome h;
  h.write_settings(settings(members));
  return load(h.home(), nullptr);
}

// One row of the table below. `members` goes in after the store; the rest is what the load must
// report, with `holds` as the expected answer of `holds_backups()`.
struct Damaged {
  const char* name;
  std::string members;
  std::vector<SettingProblem> problems;
  std::vector<std::string> unknown;
  bool holds;
};

// Enough for a load with no problems, so whatever a row reports comes from the member it adds.
const char kGood[] = R"("host":"mac","sources":["/home/a"],"threads":4)";

// `more` must not be empty, or the text would end in a trailing comma and fail as a whole. A row
// that needs its own `threads` writes all its members out instead.
std::string good(const std::string& more) { return std::string(kGood) + "," + more; }

// The problem of a setting of the wrong kind, which names the kind it takes.
SettingProblem kind(const std::string& key, const std::string& takes, bool holds = true) {
  // For example, `keep_forever` with `kYesOrNo` gives \"`keep_forever` isn't the kind of value it
  // should be, which is true or false\".
  return {key, "`" + key + "` isn't the kind of value it should be, which is " + takes, holds};
}

const std::string kYesOrNo = "true or false";
const std::string kWhole = "a whole number";

// Follows the quoted path and its list, as in \"`Music` in `excluded`\". The leading blank belongs
// to the text.
const std::string kUnmatched = " can't be matched to anything. Give the whole path, starting with /";

// Problems and unknown keys come sorted by key, not in file order: `threads` stands before
// `auto_throttle` in its row yet is reported after it. A null window counts as none set and is no
// problem. Each bad path in a list gets its own problem, while `~/Music` beside it is accepted.
TEST(Loader, DamagedMembersAreReportedAndTheRestKept) {
  const std::vector<Damaged> cases = {
      {"wrong limit", good(R"("upload_limit_mbps":"fast")"),
       {kind("upload_limit_mbps", kWhole + ", 0 for no limit")}, {}, false},
      {"two wrong, in key order", R"("host":"mac","sources":["/home/a"],"threads":"many","auto_throttle":3)",
       {kind("auto_throttle", kYesOrNo), kind("threads", kWhole)}, {}, false},
      {"empty window",
       good(R"("quiet_hours":{"start":"22:00","end":"22:00"})"),
       {{"quiet_hours",
         "`quiet_hours`: quiet hours need a different start and end. To turn them off, use "
         "`ferrolune quiet-hours off`"}},
       {},
       false},
      {"window as text", good(R"("quiet_hours":"22:00")"),
       {kind("quiet_hours", R"(a start and an end, like {"start": "22:00", "end": "07:00"})")}, {},
       false},
      {"no window", good(R"("quiet_hours":null)"), {}, {}, false},
      {"rules_off a number", good(R"("rules_off":5)"),
       {kind("rules_off", "a list of rule names, each in double quotes")}, {}, true},
      {"keep_forever text", good(R"("keep_forever":"yes")"), {kind("keep_forever", kYesOrNo)}, {},
       true},
      {"blocked networks wrong", good(R"("blocked_networks":[1])"),
       {kind("blocked_networks", "a list as `ferrolune network` writes it")}, {}, false},
      {"unknown keys", good(R"("zeta":1,"alpha":{})"), {}, {"alpha", "zeta"}, false},
      {"excluded paths",
       good(R"("excluded":["~/Music","Music",""])"),
       {{"excluded", "`Music` in `excluded`" + kUnmatched, true},
        {"excluded", "`` in `excluded`" + kUnmatched, true}},
       {},
       true},
      {"included paths",
       good(R"("included":["~/Music","Music",""])"),
       {{"included", "`Music` in `included`" + kUnmatched, false},
        {"included", "`` in `included`" + kUnmatched, false}},
       {},
       false},
      {"a name that only begins with ~", good(R"("excluded":["~anna/x"])"),
       {{"excluded", "`~anna/x` in `excluded`" + kUnmatched, true}}, {}, true},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Loaded> loaded = load_members(c.members);
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(loaded->problems, c.problems);
    EXPECT_EQ(loaded->unknown, c.unknown);
    // Whether backups wait depends on the member. A bad `excluded`, `rules_off` or `keep_forever`
    // holds them; a bad limit, window or `included` is reported and they go on.
    EXPECT_EQ(loaded->holds_backups(), c.holds);
    // The good members survive whatever went wrong beside them.
    EXPECT_EQ(loaded->config.host, "mac");
    EXPECT_EQ(loaded->config.sources, std::vector<fs::path>{"/home/a"});
    // A limit given as text falls back to 0, which means no limit, and a window that starts and
    // ends at the same time is dropped, not kept half set.
    EXPECT_EQ(loaded->config.upload_limit_mbps, 0u);
    EXPECT_FALSE(loaded->config.quiet_hours);
  }
}

// Without sources there is nothing to back up, so each row holds backups, whether the list is
// absent, empty or of the wrong kind. Keys are matched by exact case: `Sources` is both an unknown
// key and a missing `sources`.
TEST(Loader, MissingAndEmptySources) {
  struct Case {
    std::string members;
    std::vector<SettingProblem> problems;
    std::vector<std::string> unknown;
  };
  const std::vector<Case> cases = {
      {"", {{"host", "`host` isn't there"}, {"sources", "`sources` isn't there"}}, {}},
      {R"("host":"mac","sources":[])",
       {{"sources", "`sources` is empty, so there would be nothing to back up"}}, {}},
      {R"("host":"mac","sources":{})",
       {kind("sources", "a list of folders, each in double quotes")}, {}},
      {R"("host":"mac","Sources":["/a"])", {{"sources", "`sources` isn't there"}}, {"Sources"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    Result<Loaded> loaded = load_members(c.members);
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(loaded->problems, c.problems);
    EXPECT_EQ(loaded->unknown, c.unknown);
    EXPECT_TRUE(loaded->holds_backups());
    EXPECT_TRUE(loaded->config.sources.empty());
  }
}

TEST(Loader, MissingHostIsThisComputersName) {
  StateHome h;
  h.write_settings(settings(R"("sources":["/a"])"));
  Result<Loaded> loaded = load(h.home(), nullptr);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->config.host, platform::host_name());
  EXPECT_FALSE(loaded->holds_backups());
}


TEST(Loader, TildePathsComeFromTheHomeFolder) {
  StateHome h;
  h.write_settings(settings(R"("host":"m","sources":["/a"],"excluded":["~","~//Music/x"])"));
  Result<Loaded> loaded = load(h.home(), nullptr);
  ASSERT_TRUE(loaded);
  // `~` alone becomes the home folder with a trailing slash, as joining an empty path gives. In
  // `~//Music/x` the extra slash has to go before joining: `/Music/x` is absolute, and joining an
  // absolute path would replace the home folder altogether.
  EXPECT_EQ(loaded->config.excluded,
            (std::vector<fs::path>{*h.home() / "", *h.home() / "Music/x"}));
}

TEST(Loader, WholeFileFailures) {
  StateHome h;
  Result<Loaded> missing = load(h.home(), nullptr);
  ASSERT_FALSE(missing);
  // A file that isn't there has its own kind of error, so callers can tell a computer not set up
  // yet from one with damaged settings.
  EXPECT_TRUE(missing.error().is<NotSetUp>());
  EXPECT_EQ(missing.error().message(), "Ferrolune isn't set up yet. Run `ferrolune init` first");

  // What stands in the way is named, with the line and column where the
  // reader stopped; a typo sends no one to their 24 words.
  auto unreadable = [&](const std::string& why) {
    return "the settings in " + h.settings().string() + " can't be read: " + why +
           ". Put that right, or run `ferrolune settings undo` to put back the settings you "
           "accepted last";
  };
  struct Row {
    std::string text;
    std::string why;
  };
  // Columns count from 1. The valid text is 43 characters, so after a blank the stray `x` is at
  // column 45. The two rows for `caf` differ: in the raw string the backslash and `x` reach the
  // file as text, and the reader stops at the `x` in column 56, while the last row writes the
  // single byte E9, which isn't UTF-8 there.
  const std::vector<Row> rows = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "it should be one object, from `{` to `}`"},
      {settings("") + " x", "trailing characters at line 1 column 45"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {std::string("{\n  ") + kStore + ",\n  \"host\": \"m\",\n}",
       "trailing comma at line 4 column 1"},
      {"{}", "`store` isn't there"},
      {R"({"store":{"type":"ftp"}})",
       "`store`: unknown variant `ftp`, expected one of `local`, `s3`, `cloud`"},
      {R"({"store":1})",
       "`store`: invalid type: integer `1`, expected internally tagged enum StoreConfig"},
      {settings(R"("host":"caf\xe9")"), "invalid escape at line 1 column 56"},
      {settings("\"host\":\"caf\xe9\""), "it isn't UTF-8 text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    h.write_settings(row.text);
    Result<Loaded> loaded = load(h.home(), nullptr);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().full(), unreadable(row.why));
  }
  fs::remove(h.settings());
  // A folder in place of the file makes the read itself fail. Only the start of the message is
  // compared, since the rest depends on the cause reported.
  fs::create_directory(h.settings());
  const std::string folder = load(h.home(), nullptr).error().full();
  EXPECT_TRUE(folder.starts_with("the settings in " + h.settings().string() + " can't be read: "))
      << folder;

  Result<Loaded> homeless = load(std::nullopt, nullptr);
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error().message(), "there's no home folder for this user");
}

// `needs_fixing` covers only what must be put right: the problems, one to a line, then the missing
// record. `report` starts with that text and adds the waiting changes, joined by semicolons, and
// the unknown keys, joined by commas. Parts with nothing to say are left out, and with none at all
// both give nullopt.
TEST(Loader, NeedsFixingAndReportTexts) {
  Loaded l;
  fs::path file = "/home/anna/Library/Application Support/Ferrolune/config.json";
  EXPECT_EQ(l.needs_fixing(file), std::nullopt);
  EXPECT_EQ(l.report(file), std::nullopt);

  l.problems = {{"host", "`host` isn't there"}, {"sources", "`sources` isn't there"}};
  l.no_record = true;
  l.waiting = {"new quiet hours", "waiting on a move"};
  l.unknown = {"Sources", "colour"};
  const std::string fixing = file.string() +
                             " needs fixing:\n"
                             "  `host` isn't there\n"
                             "  `sources` isn't there\n"
                             "  Ferrolune has no record of the settings you chose, so backups wait "
                             "until you've looked at them (`ferrolune settings`) and accepted "
                             "them (`ferrolune settings accept`)";
  EXPECT_EQ(l.needs_fixing(file), fixing);
  EXPECT_EQ(l.report(file),
            fixing + "\n" + file.string() +
                " was changed outside Ferrolune, and these changes wait for you to accept "
                "them, with backups going on as you chose: new quiet hours; waiting on a "
                "move. Run `ferrolune settings` to see them, then `ferrolune settings accept` "
                "to take them or `ferrolune settings undo` to put the file back as you chose.\n" +
                file.string() +
                " has settings Ferrolune doesn't know, so they do nothing: `Sources`, `colour`");

  // Unknown keys alone are worth a line in the report but need no fixing, which is why a checked
  // load lets them pass.
  Loaded only_unknown;
  only_unknown.unknown = {"x"};
  EXPECT_EQ(only_unknown.needs_fixing(file), std::nullopt);
  EXPECT_EQ(only_unknown.report(file),
            file.string() + " has settings Ferrolune doesn't know, so they do nothing: `x`");
}

// The same damaged file fails the checked load and passes the unchecked one, which hands over
// whatever could be read. A caller of the latter can therefore get a config with no sources.
TEST(Loader, CheckedLoadFailsWithTheNeedsFixingText) {
  StateHome h;
  h.write_settings(settings(""));
  Result<Config> checked = load_checked(h.home(), nullptr);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().full(), h.settings().string() +
                                        " needs fixing:\n  `host` isn't there\n  `sources` isn't "
                                        "there");
  Result<Config> unchecked = load_unchecked(h.home(), nullptr);
  ASSERT_TRUE(unchecked);

  h.write_settings(settings(R"("host":"m","sources":["/a"],"later":1)"));
  EXPECT_TRUE(load_checked(h.home(), nullptr));  // unknown keys are no problem
}

// Keys must match exactly. `type` is known only inside `store`, not at the top level, and a
// trailing blank makes `store ` another key.
TEST(Loader, UnknownKeys) {
  for (const char* key : {"store", "host", "sources", "only_sources", "excluded", "included",
                          "rules_off", "upload_limit_mbps", "auto_throttle", "threads",
                          "keep_forever", "words_confirmed", "quiet_hours", "blocked_networks",
                          "drives", "moving_in"}) {
    EXPECT_FALSE(is_unknown_key(key)) << key;
  }
  for (const char* key : {"Sources", "", "type", "store "}) EXPECT_TRUE(is_unknown_key(key)) << key;
}

TEST(Loader, AcceptingTakesTheFileAsItStands) {
  StateHome h;
  keys::Keys keys = keys::Keys::generate();
  h.keep(keys);
  h.write_settings(settings(R"("host":"m","sources":["/a"],"later":1)"));
  // The unknown `later` doesn't stand in the way of accepting, just as it doesn't fail a checked
  // load.
  ASSERT_TRUE(accept_settings(keys, h.home()));
  std::optional<Config> chosen = load_chosen(keys, h.home());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->sources, std::vector<fs::path>{"/a"});

  // A member of the wrong kind fails the acceptance and keeps the old one.
  h.write_settings(settings(R"("host":"m","sources":["/b"],"threads":"x")"));
  // The file is checked before the record is replaced, so a refused acceptance leaves the earlier
  // choice, `/a`, as the one that counts.
  Result<Config> refused = accept_settings(keys, h.home());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("`threads` isn't the kind of value"), std::string::npos);
  EXPECT_EQ(load_chosen(keys, h.home())->sources, std::vector<fs::path>{"/a"});
}

// `settings undo` puts back the settings accepted last whatever the file
// holds: a typo, a member of the wrong kind, or a file that is gone.
TEST(Loader, PuttingBackTakesTheAcceptedSettingsOverAnyFile) {
  StateHome h;
  keys::Keys keys = keys::Keys::generate();
  h.keep(keys);
  h.write_settings(settings(R"("host":"m","sources":["/a"])"));
  ASSERT_TRUE(accept_settings(keys, h.home()));
  // Read while the file still holds what was accepted, to compare with after each undo.
  const Config accepted = *load_unchecked(h.home(), nullptr);

  // The first text can't be parsed, because of its trailing comma. The second parses but has no
  // sources and a `threads` of the wrong kind. Undoing must not depend on loading either one.
  for (const std::string& text :
       {settings(R"("host":"m","sources":["/a"],)"), settings(R"("host":"m","threads":"x")")}) {
    SCOPED_TRACE(text);
    h.write_settings(text);
    Result<Config> put_back = put_back_chosen(keys, h.home());
    ASSERT_TRUE(put_back) << put_back.error().full();
    EXPECT_EQ(*put_back, accepted);
    // Loading with the keys also holds the file against the record, so this shows that the file
    // written back is both valid and the one accepted.
    EXPECT_EQ(load_checked(h.home(), &keys), accepted);
  }
  fs::remove(h.settings());
  ASSERT_TRUE(put_back_chosen(keys, h.home()));
  EXPECT_EQ(load_checked(h.home(), &keys), accepted);

  // With nothing accepted, there is nothing to put back: the load's error.
  StateHome fresh;
  // The key is kept but nothing was ever accepted, so having a key isn't enough to undo; the error
  // says why the present file can't be read.
  fresh.keep(keys);
  fresh.write_settings("{");
  Result<Config> nothing = put_back_chosen(keys, fresh.home());
  ASSERT_FALSE(nothing);
  EXPECT_NE(nothing.error().message().find("can't be read: EOF"), std::string::npos);
}

TEST(Loader, TheAgentsKeysGuardEveryLoadButAnAcceptance) {
  StateHome h;
  auto keys = std::make_shared<keys::Keys>(keys::Keys::generate());
  h.keep(*keys);
  h.write_settings(settings(R"("host":"m","sources":["/a"])"));
  EXPECT_FALSE(load(h.home())->no_record);  // the front end never guards

  // This sets state for the whole process, which `load` and `load_checked` use when called without
  // keys. The other tests here pass their keys or null to those two, so they don't depend on it.
  set_agent_keys(keys);
  EXPECT_EQ(guard_keys(), keys.get());
  Result<Loaded> guarded = load(h.home());
  ASSERT_TRUE(guarded);
  // The file itself has no problem. With keys to guard by and no accepted settings to hold it
  // against, the missing record alone makes backups wait and the checked load fail.
  EXPECT_TRUE(guarded->no_record);
  EXPECT_TRUE(guarded->holds_backups());
  EXPECT_FALSE(load_checked(h.home()));

  // Accepting loads unguarded, or it could never end a missing record.
  ASSERT_TRUE(accept_settings(*keys, h.home()));
  // The agent's keys are still set, so these loads are guarded too; they pass because the record
  // now exists and matches the file.
  EXPECT_FALSE(load(h.home())->no_record);
  EXPECT_TRUE(load_checked(h.home()));
}

}  // namespace
}  // namespace ferrolune::config
