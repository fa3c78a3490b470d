/*
 * Checks how settings changed outside the program are held against the settings last accepted.
 * guard compares the two: a change that lowers protection is put back and named in a waiting list,
 * and the rest is taken as it stands. Two tables drive guard directly, one for each outcome. The
 * fixture then goes through real files, where load reads the settings, finds the accepted ones in
 * a note under the keys, and reports what waits or that no record exists.
 */
#include "core/state/guard.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/state/loader.h"
#include "core/state/save.h"
#include "tests/core/state/state_home.h"

namespace ferrolune::config {
namespace {
namespace fs = std::filesystem;
using testing::StateHome;

// The common starting point: each list holds something to remove, the limit can go up or down, and
// one drive is chosen while the other is left out. Quiet hours are in minutes of the day, here
// 22:00 to 7:00.
Config accepted() {
  Config c;
  c.store = LocalStore{"/backup", false};
  c.host = "mac";
  c.sources = {"/home/a/Docs", "/home/a/Pics"};
  c.excluded = {"/home/a/Docs/tmp"};
  c.included = {"/home/a/Docs/tmp/keep"};
  c.rules_off = {"node_modules"};
  c.upload_limit_mbps = 10;
  c.quiet_hours = Window{{22 * 60}, {7 * 60}};
  c.blocked_networks = {{"n1", "Home"}};
  c.drives = {{"d1", true}, {"d2", false}};
  return c;
}

using Edit = std::function<void(Config&)>;

// The three edits build on each other: chosen is applied to accepted(), current to the result, and
// expected to the current settings. expected therefore undoes only what must wait, and anything it
// doesn't touch has to come through unchanged.
struct Row {
  const char* name;
  Edit chosen;    // from accepted()
  Edit current;   // from the chosen settings
  Edit expected;  // from the current settings: the settings to use
  // Compared as a whole, so both the wording and the order count.
  std::vector<std::string> waiting;
};

void none(Config&) {}

// Numbers in the row names give the order in which guard lists its findings. An upload limit of 0
// means no limit, so going from 0 to 5 lowers it although the number rises. Quiet hours wait when
// they are added or moved in any way, even if the new window is shorter: 23:00 to 7:00 in place of
// 22:00 to 7:00 still waits.
TEST(Guard, ChangesThatLowerTheProtectionWait) {
  // In the list rows good and bad edits are mixed and must be told apart. For sources, Music is
  // taken while the dropped Pics is added back at the end. For exclusions, "/home/a/Docs/tmp/"
  // matches the accepted path despite its slash and keeps its new spelling, while Music and Mail
  // are taken out and share one message. For drives, d1 is missing and d3 appears twice with
  // different choices; the result is d2, d1, d3 with a single entry for each, and one message
  // covers both.
  const std::vector<Row> rows = {
      {"1 store", none, [](Config& c) { c.store = LocalStore{"/elsewhere", false}; },
       [](Config& c) { c.store = LocalStore{"/backup", false}; },
       {"another place for backups to go"}},
      {"1 store field", none, [](Config& c) { c.store = LocalStore{"/backup", true}; },
       [](Config& c) { c.store = LocalStore{"/backup", false}; },
       {"another place for backups to go"}},
      {"1 store keys, same bucket",
       [](Config& c) {
         // Only the access key differs in this row, so the backups stay in the same bucket. The
         // old key is put back all the same, but the message speaks of keys and not of another
         // place.
         c.store = S3Store{{"https://s3.example", "r", "b", "key1", "secret1", "p"}, std::nullopt};
       },
       [](Config& c) { std::get<S3Store>(c.store).hot.access_key = "key2"; },
       [](Config& c) { std::get<S3Store>(c.store).hot.access_key = "key1"; },
       {"other keys for the same storage"}},
      {"1 store bucket",
       [](Config& c) {
         // The same store as above with another bucket, which does mean another place and gets the
         // same message as a new folder.
         c.store = S3Store{{"https://s3.example", "r", "b", "key1", "secret1", "p"}, std::nullopt};
       },
       [](Config& c) { std::get<S3Store>(c.store).hot.bucket = "c"; },
       [](Config& c) { std::get<S3Store>(c.store).hot.bucket = "b"; },
       {"another place for backups to go"}},
      {"2 sources", none, [](Config& c) { c.sources = {"/home/a/Docs", "/home/a/Music"}; },
       [](Config& c) { c.sources.push_back("/home/a/Pics"); },
       {"no longer backing up /home/a/Pics"}},
      {"3 only_sources", none, [](Config& c) { c.only_sources = true; },
       [](Config& c) { c.only_sources = false; }, {"backing up only the folders named"}},
      {"4 excluded", none,
       [](Config& c) { c.excluded = {"/home/a/Music", "/home/a/Docs/tmp/", "/home/a/Mail"}; },
       [](Config& c) { c.excluded = {"/home/a/Docs/tmp/"}; },
       {"leaving out /home/a/Music, /home/a/Mail"}},
      {"5 included", none, [](Config& c) { c.included = {"/home/a/x"}; },
       [](Config& c) { c.included.push_back("/home/a/Docs/tmp/keep"); },
       {"no longer including /home/a/Docs/tmp/keep"}},
      {"6 rules_off", none, [](Config& c) { c.rules_off = {"caches", "node_modules", "venvs"}; },
       [](Config& c) { c.rules_off = {"node_modules"}; }, {"turning off caches, venvs"}},
      {"7 keep_forever", [](Config& c) { c.keep_forever = true; },
       [](Config& c) { c.keep_forever = false; }, [](Config& c) { c.keep_forever = true; },
       {"history that ends"}},
      {"8 quiet hours moved", none, [](Config& c) { c.quiet_hours = Window{{23 * 60}, {7 * 60}}; },
       [](Config& c) { c.quiet_hours = Window{{22 * 60}, {7 * 60}}; }, {"new quiet hours"}},
      {"8 quiet hours added", [](Config& c) { c.quiet_hours.reset(); },
       [](Config& c) { c.quiet_hours = Window{{1 * 60}, {2 * 60}}; },
       [](Config& c) { c.quiet_hours.reset(); }, {"new quiet hours"}},
      {"9 networks", none,
       [](Config& c) { c.blocked_networks = {{"n2", "Cafe"}, {"n1", "Home"}, {"n3", "Train"}}; },
       [](Config& c) { c.blocked_networks = {{"n1", "Home"}}; },
       {"not backing up on Cafe, Train"}},
      {"10 drives", [](Config& c) { c.drives.push_back({"d3", true}); },
       [](Config& c) { c.drives = {{"d2", false}, {"d3", false}, {"d3", true}}; },
       [](Config& c) { c.drives = {{"d2", false}, {"d1", true}, {"d3", true}}; },
       {"leaving out a drive"}},
      {"11 lower limit", none, [](Config& c) { c.upload_limit_mbps = 5; },
       [](Config& c) { c.upload_limit_mbps = 10; }, {"a lower upload limit"}},
      {"11 a limit where there was none", [](Config& c) { c.upload_limit_mbps = 0; },
       [](Config& c) { c.upload_limit_mbps = 5; }, [](Config& c) { c.upload_limit_mbps = 0; },
       {"a lower upload limit"}},
      {"12 moving_in", none, [](Config& c) { c.moving_in = true; },
       [](Config& c) { c.moving_in = false; }, {"waiting on a move"}},
      {"two at once, in table order", none,
       [](Config& c) {
         // The move is set first and the store second, yet the store is listed first: the order
         // comes from guard's own table and not from the edits.
         c.moving_in = true;
         c.store = CloudStore{"https://api", "t"};
       },
       [](Config& c) {
         // Each finding is put back on its own, so two in one file are both undone and neither
         // hides the other.
         c.moving_in = false;
         c.store = LocalStore{"/backup", false};
       },
       {"another place for backups to go", "waiting on a move"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Config chosen = accepted();
    row.chosen(chosen);
    Config current = chosen;
    row.current(current);
    Config expected = current;
    row.expected(expected);
    // The settings in the file come first and the accepted ones second. Swapped, the call would
    // still compile, but a folder added would look like one removed.
    Guarded g = guard(current, chosen);
    EXPECT_EQ(g.waiting, row.waiting);
    EXPECT_EQ(g.config, expected);
  }
}

TEST(Guard, ChangesThatWidenTheProtectionAreTaken) {
  // Each edit starts from accepted() and must come back exactly as made, with nothing waiting.
  // Several are the reverse of a row above: quiet hours removed, a higher limit, a rule back on. A
  // network is matched by its id, so a new name for n1 is no new block. A drive unknown to the
  // accepted settings may arrive as left out, since it was never backed up, and dropping d2 loses
  // nothing because it was already left out.
  const std::vector<std::pair<const char*, Edit>> rows = {
      {"a folder added", [](Config& c) { c.sources.push_back("/home/a/Music"); }},
      {"a folder spelt with more slashes", [](Config& c) { c.sources = {"/home/a//Docs/", "/home/a/Pics"}; }},
      {"an exclusion removed", [](Config& c) { c.excluded.clear(); }},
      {"an included path added", [](Config& c) { c.included.push_back("/home/a/y"); }},
      {"a rule back on", [](Config& c) { c.rules_off.clear(); }},
      {"quiet hours removed", [](Config& c) { c.quiet_hours.reset(); }},
      {"a network unblocked", [](Config& c) { c.blocked_networks.clear(); }},
      {"a network renamed", [](Config& c) { c.blocked_networks = {{"n1", "Flat"}}; }},
      {"a drive added either way", [](Config& c) { c.drives = {{"d1", true}, {"d2", false}, {"d4", false}, {"d5", true}}; }},
      {"a drive left out by the accepted settings", [](Config& c) { c.drives = {{"d1", true}, {"d2", true}}; }},
      {"a drive left out by both, gone", [](Config& c) { c.drives = {{"d1", true}}; }},
      {"a higher limit", [](Config& c) { c.upload_limit_mbps = 20; }},
      {"no limit", [](Config& c) { c.upload_limit_mbps = 0; }},
      {"history kept for ever", [](Config& c) { c.keep_forever = true; }},
      {"the rest", [](Config& c) {
         // These fields are not weighed by guard at all, so any value is taken.
         c.host = "other";
         c.auto_throttle = false;
         c.threads = 2;
         c.words_confirmed = false;
       }},
  };
  for (const auto& [name, edit] : rows) {
    SCOPED_TRACE(name);
    Config current = accepted();
    edit(current);
    Guarded g = guard(current, accepted());
    EXPECT_EQ(g.waiting, std::vector<std::string>{});
    // Compares the whole config, so even the doubled slashes in a folder's path have to survive
    // untouched.
    EXPECT_EQ(g.config, current);
  }
  Config chosen = accepted();
  // Both switches wait only when they are turned on. Here the accepted settings have them on and
  // the file has them off, which is the other direction from rows 3 and 12.
  chosen.only_sources = true;
  chosen.moving_in = true;
  EXPECT_TRUE(guard(accepted(), chosen).waiting.empty());  // turned off: taken
}

// The guard as the agent meets it: through the loader, with the accepted
// settings in the anchored note.
struct GuardedLoad : ::testing::Test {
  StateHome h;
  keys::Keys keys = keys::Keys::generate();
  void SetUp() override {
    h.keep(keys);
    // The settings must be on disk before accept_settings, which is given no Config and so takes
    // them from the home. After both calls the file and the accepted record agree, and nothing
    // waits until a test changes one of them.
    ASSERT_TRUE(save(accepted(), h.home()));
    ASSERT_TRUE(accept_settings(keys, h.home()));
  }
};

TEST_F(GuardedLoad, AHandEditWaitsAndBackupsGoOnAsChosen) {
  std::string text = StateHome::read(h.settings());
  // Looks for the folder along with the comma and indent before it, so that cutting it out leaves
  // valid JSON. This relies on the layout that save writes and on Pics being last in its list.
  size_t pics = text.find(",\n    \"/home/a/Pics\"");
  // Stops here if that layout ever changes, since erasing at npos would throw.
  ASSERT_NE(pics, std::string::npos);
  text.erase(pics, std::string(",\n    \"/home/a/Pics\"").size());
  h.write_settings(text);

  Result<Loaded> loaded = load(h.home(), &keys);
  ASSERT_TRUE(loaded);
  // The loaded config still has Pics although the file no longer does: load has already passed the
  // settings through guard.
  EXPECT_EQ(loaded->config.sources, accepted().sources);
  EXPECT_EQ(loaded->waiting, std::vector<std::string>{"no longer backing up /home/a/Pics"});
  EXPECT_FALSE(loaded->no_record);
  // Waiting changes don't stop backups, as there are accepted settings to go on with. Only a
  // missing record does, as the next test shows.
  EXPECT_FALSE(loaded->holds_backups());
  EXPECT_EQ(loaded->report(h.settings()),
            h.settings().string() +
                " was changed outside Ferrolune, and these changes wait for you to accept "
                "them, with backups going on as you chose: no longer backing up "
                "/home/a/Pics. Run `ferrolune settings` to see them, then `ferrolune settings "
                "accept` to take them or `ferrolune settings undo` to put the file back as you "
                "chose.");
  EXPECT_TRUE(load_checked(h.home(), &keys));  // waiting changes are no problem

  // Accepting again takes the file as it now is, without Pics, so the same load finds nothing to
  // wait for.
  ASSERT_TRUE(accept_settings(keys, h.home()));
  EXPECT_TRUE(load(h.home(), &keys)->waiting.empty());
}

TEST_F(GuardedLoad, AnOlderCopyOfTheAcceptedSettingsIsNoRecord) {
  fs::path note = h.folder() / "settings-chosen";
  // Keeps the bytes of a note that was properly made under these keys, to put back once a newer
  // one has replaced it.
  std::string older = StateHome::read(note);
  Config changed = accepted();
  changed.sources.push_back("/home/a/Music");
  ASSERT_TRUE(save_chosen(changed, keys, h.home()));
  // Shows that the newer record was in force, so the failure below comes from the old copy and not
  // from a save that never worked.
  ASSERT_EQ(load_chosen(keys, h.home()), changed);
  h.write(note, older);
  // The old note still belongs to these keys, but a later one has been saved since, so it must
  // count as no record and not as the accepted settings. Otherwise putting back an old copy would
  // quietly bring back old choices.
  EXPECT_EQ(load_chosen(keys, h.home()), std::nullopt);
  Result<Loaded> loaded = load(h.home(), &keys);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->no_record);
  // With nothing to compare against, guard can't tell which changes lower protection, so backups
  // are held.
  EXPECT_TRUE(loaded->holds_backups());
  EXPECT_EQ(loaded->config, accepted());  // used as loaded
  // Under another key set there is no record either.
  EXPECT_EQ(load_chosen(keys::Keys::generate(), h.home()), std::nullopt);
  // Without a home folder there is nowhere to look, and that too is no record and not an error.
  EXPECT_EQ(load_chosen(keys, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace ferrolune::config
