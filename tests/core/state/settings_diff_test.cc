// The differences between the accepted settings and the file, in words: one
// line per setting that differs, values a person can read, and never the
// storage's keys.
#include "core/state/settings_diff.h"

#include <gtest/gtest.h>

#include <functional>

namespace ferrolune::config {
namespace {

// Only the name varies, so two buckets made with the same name differ just in what a row changes
// afterwards.
S3Config s3_bucket(std::string name) {
  return S3Config{"http://127.0.0.1:4568", "us-east-1", std::move(name), "AK", "SECRET", ""};
}

// The settings on the "you chose" side of every row. Those not set here keep their defaults, which
// the switches row shows as "not set" for `threads` and "no" for `keep_forever`.
Config as_chosen() {
  Config c;
  c.store = S3Store{s3_bucket("backups"), std::nullopt};
  c.host = "laptop";
  c.sources = {"/home/a/Docs", "/home/a/Pics"};
  c.upload_limit_mbps = 10;
  // Minutes after midnight: 1320 and 425, shown as 22:00 and 07:05.
  c.quiet_hours = Window{{22 * 60}, {7 * 60 + 5}};
  // An id and a name. Only the name is shown, so a row that changes just the id needs the extra
  // words "another network of that name".
  c.blocked_networks = {{"n1", "Cafe"}};
  c.drives = {{"d1", true}};
  return c;
}

struct DiffRow {
  const char* name;
  std::function<void(Config&)> edit;
  // The exact lines in their order; an empty list means no difference.
  std::vector<std::string> lines;
};

TEST(SettingsDiff, OneLineForEachSettingThatDiffers) {
  const std::vector<DiffRow> rows = {
      {"same", [](Config&) {}, {}},
      {"keys only, never shown",
       [](Config& c) {
         S3Config hot = s3_bucket("backups");
         // The visible parts of both buckets stay equal, so the line must say "with other keys" or
         // it would seem to report nothing. Neither secret may appear in it.
         hot.secret_key = "NEW";
         c.store = S3Store{hot, std::nullopt};
       },
       {"`store`: you chose the bucket backups (us-east-1) at http://127.0.0.1:4568; the file "
        "has the bucket backups (us-east-1) at http://127.0.0.1:4568, with other keys"}},
      {"another place",
       [](Config& c) {
         S3Config hot = s3_bucket("other");
         hot.prefix = "laptop/";
         c.store = S3Store{hot, s3_bucket("cold")};
       },
       {"`store`: you chose the bucket backups (us-east-1) at http://127.0.0.1:4568; the file "
        "has the bucket other (us-east-1) at http://127.0.0.1:4568, under laptop/, and for "
        "cold data the bucket cold (us-east-1) at http://127.0.0.1:4568"}},
      {"a folder",
       [](Config& c) { c.store = LocalStore{"/media/disk/backup", true}; },
       {"`store`: you chose the bucket backups (us-east-1) at http://127.0.0.1:4568; the file "
        "has the folder /media/disk/backup, keeping no data"}},
      {"the hosted storage, without its token",
       [](Config& c) { c.store = CloudStore{"https://api.example", "token"}; },
       {"`store`: you chose the bucket backups (us-east-1) at http://127.0.0.1:4568; the file "
        "has the hosted storage at https://api.example"}},
      {"folders, then a limit, in the file's order",
       [](Config& c) {
         // The limit is changed before the folders, yet the line for `sources` is expected first:
         // the order is that of the settings, not of the edits. A limit of 0 reads as "no limit".
         c.upload_limit_mbps = 0;
         c.sources = {"/home/a/Pics"};
       },
       {"`sources`: you chose /home/a/Docs, /home/a/Pics; the file has /home/a/Pics",
        "`upload_limit_mbps`: you chose 10 Mbit/s; the file has no limit"}},
      {"empty lists and switches",
       [](Config& c) {
         c.sources.clear();
         c.keep_forever = true;
         c.threads = 4;
       },
       {"`sources`: you chose /home/a/Docs, /home/a/Pics; the file has none",
        "`threads`: you chose not set; the file has 4",
        "`keep_forever`: you chose no; the file has yes"}},
      {"quiet hours",
       [](Config& c) { c.quiet_hours.reset(); },
       {"`quiet_hours`: you chose 22:00 to 07:05; the file has none"}},
      {"a network of the same name",
       [](Config& c) { c.blocked_networks = {{"n2", "Cafe"}}; },
       {"`blocked_networks`: you chose Cafe; the file has Cafe, another network of that name"}},
      {"drives",
       [](Config& c) { c.drives = {{"d1", false}, {"d2", true}}; },
       {"`drives`: you chose d1 backed up; the file has d1 left out, d2 backed up"}},
  };
  for (const DiffRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row, so no edit carries over to the next.
    Config file = as_chosen();
    row.edit(file);
    // The chosen settings go first and the file second; swapped, each sentence would name the
    // wrong side. Comparing whole lists also catches an extra line for a setting that the row left
    // alone.
    EXPECT_EQ(differences(as_chosen(), file), row.lines);
  }
}

}  // namespace
}  // namespace ferrolune::config
