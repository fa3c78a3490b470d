// What the doctor report tells of this computer, read from the system's
// files under a root of the test's own.
#include "platform/system_facts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace ferrolune::platform {
namespace {
namespace fs = std::filesystem;

// PRETTY_NAME wins; without it the name is NAME, followed by VERSION_ID if there is one. Comment
// lines do not count, a trailing carriage return is dropped, and either kind of quote is taken off
// with backslash escapes resolved. A lone quote has no partner and stays as text.
TEST(SystemFacts, OsNameFromOsRelease) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
      {"NAME='Arch Linux'\n", "Arch Linux"},
      {"# PRETTY_NAME=commented\nNAME=Alpine\r\n", "Alpine"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\$x\"\n", "Say \"hi\" $x"},
      {"PRETTY_NAME=\"\n", "\""},
      {"", ""},
      {"garbage without equals", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(os_name(text), name) << text;
}

// Later cores repeat the field, so the first one decides. Blanks around the value are trimmed.
TEST(SystemFacts, CpuModelIsTheFirstModelName) {
  EXPECT_EQ(cpu_model("processor\t: 0\nmodel name\t: Example CPU @ 2GHz \nmodel name\t: Other\n"),
            "Example CPU @ 2GHz");
  EXPECT_EQ(cpu_model("processor : 0\nHardware : thing\n"), "");
}

TEST(SystemFacts, ReadFromARootAndEmptyWhereMissing) {
  testing::TempDir root;
  fs::create_directories(root / "etc");
  fs::create_directories(root / "proc/sys/kernel");
  fs::create_directories(root / "sys/class/dmi/id");
  std::ofstream(root / "etc/os-release") << "PRETTY_NAME=\"Test OS\"\n";
  std::ofstream(root / "proc/sys/kernel/osrelease") << "6.1.0-test\n";
  // The byte 0xff is never valid in UTF-8, so the report must carry the replacement character
  // U+FFFD, encoded as ef bf bd, in its place.
  std::ofstream(root / "sys/class/dmi/id/product_name") << "Box \xff\n";
  SystemFacts facts = SystemFacts::read(root.path());
  EXPECT_EQ(facts.os, "Test OS");
  EXPECT_EQ(facts.kernel, "6.1.0-test");
  EXPECT_EQ(facts.model, "Box \xef\xbf\xbd");
  // No proc/cpuinfo was written: one missing file empties its own fact and leaves the others
  // alone.
  EXPECT_EQ(facts.cpu, "");

  testing::TempDir empty;
  SystemFacts none = SystemFacts::read(empty.path());
  // The joined text is empty only if each of the four is.
  EXPECT_EQ(none.os + none.kernel + none.model + none.cpu, "");
}

}  // namespace
}  // namespace ferrolune::platform
