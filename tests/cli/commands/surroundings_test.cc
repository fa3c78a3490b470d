// What `drives`, `network` and `quiet-hours` print of the agent's status
// reply, with members of other kinds read as absent, and how a drive is
// found by its name.
#include "cli/commands/drives.h"
#include "cli/commands/network.h"
#include "cli/commands/quiet_hours.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json_record.h"

namespace ferrolune::main {
namespace {

// Small JSON replies become StatusReply records through parsed(), then go to the commands' text
// functions or to find_drive, and the whole result is compared. A member of the wrong kind doesn't
// fail the parse, so a case can hold a bad member and still check what is printed.
records::StatusReply parsed(const char* text) {
  return json::deserialize_json<records::StatusReply>(text).value();
}

TEST(SurroundingsText, WhatEachCommandPrints) {
  struct Case {
    // The three text functions share this signature, which lets one table cover them all.
    std::string (*text)(const records::StatusReply&);
    const char* reply;
    std::string out;
  };
  const std::string no_drives = "External drives aren't backed up yet, only this computer's own disk.\n";
  const std::string no_quiet = "No quiet hours. Backups run whenever there's something to save.\n";
  // A list of the wrong kind counts as no list, but an object in a list keeps its line even when
  // its text doesn't read: three drives give three lines, two of them blank. Quiet hours need both
  // start and end.
  const Case cases[] = {
      {drives_text, "{}", no_drives},
      {drives_text, R"({"drives":{"note":"x"}})", no_drives},
      {drives_text, R"({"drives":[{"note":"Photos is in your backup."},{"note":7},{}]})",
       "Photos is in your backup.\n\n\n"},
      {networks_text, R"({"blocked_networks":[]})", "No networks are blocked.\n"},
      {networks_text, R"({"blocked_networks":"Cafe","hold":{"note":7}})",
       "No networks are blocked.\n"},
      {networks_text,
       R"({"blocked_networks":[{"id":"a","name":"Cafe"},{"id":"b","name":3}],)"
       R"("hold":{"note":"You've blocked Cafe."}})",
       "Blocked: Cafe\nBlocked: \nYou've blocked Cafe.\n"},
      {quiet_hours_text, R"({"quiet_hours":{"start":"22:00","end":"07:00"}})",
       "Quiet hours are 22:00 to 07:00.\n"},
      {quiet_hours_text, R"({"quiet_hours":{"start":"22:00"}})", no_quiet},
      {quiet_hours_text, R"({"quiet_hours":null})", no_quiet},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text(parsed(c.reply)), c.out) << c.reply;
}

TEST(FindDrive, ByItsExactNameAndWhetherItIsPluggedIn) {
  struct Case {
    const char* drives;
    const char* name;
    std::string want;  // the id, or the failure's text
  };
  // One match is enough, even with here false. Among several, here decides: false and true give
  // "b", while two that are here, or two without the member, are counted in the message; Work
  // isn't.
  const Case cases[] = {
      {R"([{"id":"a","name":"Photos","here":false}])", "Photos", "a"},
      {R"([{"id":"a","name":"Photos"}])", "photos",
       "there's no drive called photos. Plug it in, then try again"},
      {R"([{"id":"a","name":"Photos","here":true},{"id":"b","name":"Photos","here":true}])",
       "Photos", "2 drives are called Photos. Plug in only the one you mean, then try again"},
      {R"([{"id":"a","name":"Photos","here":false},{"id":"b","name":"Photos","here":true}])",
       "Photos", "b"},
      {R"([{"id":"a","name":"Photos"},{"id":"b","name":"Photos"},{"id":"c","name":"Work"}])",
       "Photos", "2 drives are called Photos. Plug in only the one you mean, then try again"},
      {R"([{"id":5,"name":"Photos"}])", "Photos", "that drive has no id"},
      {R"({"id":"a","name":"Photos"})", "Photos",
       "there's no drive called Photos. Plug it in, then try again"},
  };
  for (const Case& c : cases) {
    const std::string status = std::string(R"({"drives":)") + c.drives + "}";
    Result<std::string> found = find_drive(parsed(status.c_str()), c.name);
    // The id and the failure's message are compared as one string, so an unexpected failure shows
    // its own words.
    EXPECT_EQ(found ? *found : found.error().message(), c.want) << c.drives;
  }
}

}  // namespace
}  // namespace ferrolune::main
