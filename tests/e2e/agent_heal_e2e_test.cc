// A pack damaged in storage, as a throwaway user with the real agent: the
// check run through the agent names the pack, the agent's next pass stores
// again what the damaged pack held of the files still on disk, the check
// after it passes and the status stops showing the problem, and the newest
// snapshot restores the file byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/e2e/running_agent.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

class Heal : public RunningAgent {
 protected:
  // How many passes the agent has logged.
  size_t passes_logged() const {
    const std::string text = log();
    size_t count = 0;
    for (std::string_view mark :
         {" saved snapshot ", " nothing new since snapshot ", " stored again for snapshot "}) {
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        ++count;
      }
    }
    return count;
  }
  // Flips one byte in the middle of the file.
  static void damage(const fs::path& file) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    const std::streamoff middle = static_cast<std::streamoff>(fs::file_size(file) / 2);
    f.seekg(middle);
    char c = 0;
    f.read(&c, 1);
    f.seekp(middle);
    c = static_cast<char>(c ^ 0x01);
    f.write(&c, 1);
  }
};

TEST_F(Heal, ADamagedPackIsStoredAgainByTheNextPassAndTheCheckAfterItPasses) {
  fs::create_directories(home() / "Documents");
  const std::string data = written(home() / "Documents/data.bin", 2'000'000);
  Terminal agent(*user_, {"daemon"});
  ASSERT_TRUE(answers()) << log();
  ASSERT_TRUE(idle()) << log();

  const fs::path pack = biggest_file(store());
  ASSERT_GT(fs::file_size(pack), 1'000'000u) << pack;
  const std::string key = fs::relative(pack, store()).string();
  damage(pack);

  const size_t passes = passes_logged();
  auto broken = run_with_input(*user_, {"check", "--sample", "1"}, "");
  EXPECT_EQ(broken.status, 1) << broken.out << broken.err;
  EXPECT_NE(broken.out.find("  " + key + ": "), std::string::npos) << key << "\n" << broken.out;
  // The status names the command that checks again, here as in doctor.
  EXPECT_EQ(status()->value("last_error", ""),
            "An integrity check found a problem. Check it again with `ferrolune check`.")
      << *status();

  // What a person does next; the check has already asked for the walk that
  // heals, so this adds nothing but must not get in its way.
  ASSERT_EQ(run_with_input(*user_, {"backup-now"}, "").status, 0);
  ASSERT_TRUE(status_until(
      [&](const json::Value& s) {
        return s.value("state", "") == "idle" && passes_logged() > passes;
      },
      180s))
      << *status() << log();

  auto healed = run_with_input(*user_, {"check", "--sample", "1"}, "");
  EXPECT_EQ(healed.status, 0) << healed.out << healed.err << log();
  EXPECT_NE(healed.out.find("Everything checks out.\n"), std::string::npos) << healed.out;
  EXPECT_TRUE(status()->value("last_error", json::Value()).is_null()) << *status();
  stop(agent);

  EXPECT_TRUE(restored(home() / "Documents/data.bin") == data);
}

}  // namespace
}  // namespace ferrolune::testing
