// What `ferrolune settings` prints: how the file differs from the accepted
// settings, what of that waits, and what to run (nothing, when nothing
// waits); with no record, that backups wait for an acceptance. And what
// `settings accept` says before it takes a change of what's left out.
#include "cli/commands/settings.h"

#include <gtest/gtest.h>

#include <functional>

namespace ferrolune::main {
namespace {

const std::filesystem::path kFile = "/home/a/Library/Application Support/Ferrolune/config.json";
const config::Home kHome = "/home/a";
const std::string kShown = kFile.string();
const std::string kRun =
    "Run `ferrolune settings accept` to take the file as it is, or `ferrolune settings undo` to "
    "put it back as you chose.\n";
const std::string kInUse =
    "None of this lowers what's protected, so it's taken in with nothing to accept.\n";
const std::string kChosenAfter = "After the next backup, it's part of the settings you chose.\n";
const std::string kAfterNextBackup =
    ", so the agent prunes right after its next backup: of the snapshots of that backup's hour, "
    "only that backup stays, and every version saved only in the others goes. To keep one, "
    "restore it first.\n";
const std::string kPrunes = "What's left out changes" + kAfterNextBackup;

config::Config chosen() {
  config::Config c;
  c.store = config::LocalStore{"/backup", false};
  c.host = "laptop";
  c.sources = {"/home/a/Docs"};
  return c;
}

struct Row {
  const char* name;
  std::function<void(config::Loaded&)> edit;  // of the file, loaded as chosen()
  bool record;
  std::string out;
  // Of both the file and the record, before `edit`.
  std::function<void(config::Config&)> both = [](config::Config&) {};
};

TEST(SettingsText, WhatDiffersWhatWaitsAndWhatToRun) {
  const std::vector<Row> rows = {
      {"unchanged", [](config::Loaded&) {}, true, kShown + " holds the settings you chose.\n"},
      {"a folder left out waits",
       [](config::Loaded& l) { l.config.excluded = {"/home/a/Docs/Old"}; }, true,
       kShown + " differs from the settings you chose:\n"
                "  `excluded`: you chose none; the file has /home/a/Docs/Old\n"
                "Waiting for you to accept, with backups going on as you chose: leaving out "
                "/home/a/Docs/Old.\n" +
           kRun},
      {"a folder added is taken",
       [](config::Loaded& l) { l.config.sources.push_back("/home/a/Pics"); }, true,
       kShown + " differs from the settings you chose:\n"
                "  `sources`: you chose /home/a/Docs; the file has /home/a/Docs, /home/a/Pics\n" +
           kInUse + kChosenAfter},
      // In use at once, and answered by a prune like any change of what's
      // left out.
      {"a folder taken back in",
       [](config::Loaded& l) { l.config.excluded.clear(); }, true,
       kShown + " differs from the settings you chose:\n"
                "  `excluded`: you chose /home/a/Docs/Old; the file has none\n" +
           kInUse +
           "A change of what's left out is followed by a prune right after the first backup "
           "that takes it in: of the snapshots of that backup's hour, only that backup stays.\n" +
           kChosenAfter,
       [](config::Config& c) { c.excluded = {"/home/a/Docs/Old"}; }},
      {"other keys for the same bucket",
       [](config::Loaded& l) { std::get<config::S3Store>(l.config.store).hot.access_key = "k2"; },
       true,
       kShown + " differs from the settings you chose:\n"
                "  `store`: you chose the bucket b (r) at https://s3.example; the file has the "
                "bucket b (r) at https://s3.example, with other keys\n"
                "Waiting for you to accept, with backups going on as you chose: other keys for "
                "the same storage.\n" +
           kRun,
       [](config::Config& c) {
         c.store = config::S3Store{{"https://s3.example", "r", "b", "k1", "s1", ""}, std::nullopt};
       }},
      // What can't be read comes first, and the file isn't said to hold
      // the settings chosen.
      {"a member of the wrong kind",
       [](config::Loaded& l) {
         l.problems = {{"upload_limit_mbps", "`upload_limit_mbps` isn't the kind of value it "
                                             "should be", false}};
       },
       true,
       kShown + " needs fixing:\n  `upload_limit_mbps` isn't the kind of value it should be\n"},
      {"a member of the wrong kind beside a difference",
       [](config::Loaded& l) {
         l.problems = {{"threads", "`threads` isn't the kind of value it should be", false}};
         l.config.excluded = {"/home/a/Docs/Old"};
         l.unknown = {"colour"};
       },
       true,
       kShown + " needs fixing:\n  `threads` isn't the kind of value it should be\n" + kShown +
           " differs from the settings you chose:\n"
           "  `excluded`: you chose none; the file has /home/a/Docs/Old\n"
           "Waiting for you to accept, with backups going on as you chose: leaving out "
           "/home/a/Docs/Old.\n" +
           kRun + kShown + " has settings Ferrolune doesn't know, so they do nothing: `colour`\n"},
      {"no record, and a setting that isn't one",
       [](config::Loaded& l) { l.unknown = {"colour"}; }, false,
       "Ferrolune has no record of the settings you chose, so backups wait until you've "
       "accepted the ones in " +
           kShown + ". Look at the file, then run `ferrolune settings accept`.\n" + kShown +
           " has settings Ferrolune doesn't know, so they do nothing: `colour`\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config::Config before = chosen();
    row.both(before);
    config::Loaded loaded;
    loaded.config = before;
    row.edit(loaded);
    std::optional<config::Config> record;
    if (row.record) record = before;
    EXPECT_EQ(settings_text(kFile, loaded, record, kHome), row.out);
  }
}

TEST(SettingsText, WhatAcceptingSaysBeforeItIsTaken) {
  struct Case {
    const char* name;
    std::function<void(config::Config&)> edit;  // of the file, from chosen()
    std::string said;
  };
  const Case cases[] = {
      {"a folder left out",
       [](config::Config& c) { c.excluded = {"/home/a/Docs/Old", "/home/a/Docs/Tmp"}; },
       "Accepting leaves out /home/a/Docs/Old, /home/a/Docs/Tmp. What the backup saved from "
       "there stays in the newest snapshot of each earlier hour, day and week, until those age "
       "out.\n" +
           kPrunes},
      // Whether a rule leaves it out is the rules' to say; the prune comes
      // either way.
      {"a folder no longer included", [](config::Config& c) { c.included.clear(); }, kPrunes},
      {"a rule turned off", [](config::Config& c) { c.rules_off = {"caches"}; }, kPrunes},
      // The backup's own folder is left out wherever it is; nothing else
      // of what's left out changes.
      {"the backup's folder moved",
       [](config::Config& c) { c.store = config::LocalStore{"/backup-moved", false}; },
       "The backup's own folder moves, and a pass always leaves it out" + kAfterNextBackup},
      {"a folder added", [](config::Config& c) { c.sources.push_back("/home/a/Pics"); }, ""},
      {"a lower upload limit", [](config::Config& c) { c.upload_limit_mbps = 5; }, ""},
      {"nothing", [](config::Config&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config was = chosen();
    was.included = {"/home/a/Docs/.cache"};
    config::Config file = was;
    c.edit(file);
    EXPECT_EQ(accept_text(file, was, kHome), c.said);
  }
}

}  // namespace
}  // namespace ferrolune::main
