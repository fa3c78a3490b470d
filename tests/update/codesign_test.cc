// The code-signature stand-in: signed bundles, running code found by
// process id, kept copies, and the Mach-O reader.
#include "update/codesign.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "base/fixed.h"
#include "tests/support/temp_dir.h"
#include "tests/update/running_programs.h"
#include "tests/update/test_bundle.h"
#include "update/macho.h"

namespace ferrolune::codesign {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string app_req() { return requirement_text(testing::kTestTeam, kAppIdentifier); }
std::string agent_req() { return requirement_text(testing::kTestTeam, kAgentIdentifier); }

// Gives each test a freshly signed bundle whose main executable is /bin/sleep and whose agent is
// /bin/true. children_ is declared last and so destroyed first, while the bundle's folder still
// exists.
class Bundle : public ::testing::Test {
 protected:
  void SetUp() override { testing::make_app(app_, "/bin/sleep", "/bin/true"); }
  // Starts the bundle's main executable; it sleeps until killed.
  pid_t start() { return children_.start(app_ / kAppExecutable); }
  TempDir dir_{"ferrolune-codesign"};
  fs::path app_ = dir_ / "Ferrolune.app";
  testing::RunningPrograms children_;
};

TEST_F(Bundle, StaticChecksOfTheBundleAndItsAgent) {
  EXPECT_EQ(app_req(),
            "anchor apple generic and certificate leaf[subject.OU] = \"FLTEST0001\" and "
            "identifier \"com.ferrolune.app\"");
  EXPECT_TRUE(check_static(app_, app_req()));
  EXPECT_TRUE(check_static(app_ / kAgentExecutable, agent_req()));
  EXPECT_TRUE(kept_copy_is_signed(app_));
  // The right code under the wrong identifier, or a requirement of a form
  // this program never writes.
  EXPECT_FALSE(check_static(app_, agent_req()));
  EXPECT_FALSE(check_static(app_ / kAgentExecutable, app_req()));
  // The text must match the known form as a whole; extra words after a valid requirement are
  // refused, not evaluated.
  EXPECT_FALSE(check_static(app_, app_req() + " or true"));
  // This team identifier is well formed, so the refusal comes from the mismatch with the
  // signature.
  EXPECT_FALSE(check_static(app_, requirement_text("OTHERTEAM1", kAppIdentifier)));
  EXPECT_FALSE(check_static(dir_ / "nothing.app", app_req()));
}

TEST_F(Bundle, AnyChangeAfterSigningFails) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"tampered_byte",
       [](const fs::path& b) { std::ofstream(b / "Contents/Info.plist", std::ios::app) << "x"; }},
      {"unlisted_file", [](const fs::path& b) { std::ofstream(b / "Contents/extra") << "x"; }},
      {"removed_file", [](const fs::path& b) { fs::remove(b / "Contents/Info.plist"); }},
      {"link_inside",
       [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "Contents/link"); }},
      {"unsigned", [](const fs::path& b) { fs::remove(b / kSignatureFile); }},
      {"signed_by_another_key",
       [](const fs::path& b) {
         // Everything but the signing key matches the original, so a signature that is consistent
         // in itself still has to come from the expected key.
         testing::sign_bundle(b, testing::app_code(), testing::kTestTeam, std::string(64, '7'));
       }},
      {"another_team",
       [](const fs::path& b) { testing::sign_bundle(b, testing::app_code(), "OTHERTEAM1"); }},
      {"manifest_edited",
       [](const fs::path& b) { std::ofstream(b / kManifestFile, std::ios::app) << " "; }},
  };
  for (const Case& c : cases) {
    // Each case damages a bundle of its own, so one change can't hide behind an earlier one.
    TempDir dir("ferrolune-codesign");
    fs::path app = dir / "Ferrolune.app";
    testing::make_app(app, "/bin/sleep", "/bin/true");
    c.change(app);
    EXPECT_FALSE(check_static(app, app_req())) << c.name;
    EXPECT_FALSE(kept_copy_is_signed(app)) << c.name;
  }
}

TEST_F(Bundle, KeptCopyFailures) {
  // The changed argument isn't compared by check_static, which still passes. kept_copy_is_signed
  // asks for more and must refuse, so the two checks can't stand in for each other.
  testing::sign_bundle(app_, testing::app_code(true, "com.example.other"));
  EXPECT_TRUE(check_static(app_, app_req()));
  auto r = kept_copy_is_signed(app_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the copy kept to go back to isn't signed as Ferrolune");
  Maker lower = testing::test_maker();
  // Lower case makes the identifier malformed, so the failure is about the maker's details and has
  // a message of its own, whatever the bundle holds.
  lower.team_id = "fltest0001";
  r = kept_copy_is_signed(app_, lower);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "this build doesn't know what Ferrolune is signed as");
}

TEST_F(Bundle, RunningCodeIsCheckedAsItRuns) {
  pid_t pid = start();
  Requirement app = *app_requirement();
  EXPECT_TRUE(check_guest({pid}, app));
  // Not hardened: refused where the requirement asks for it only.
  testing::sign_bundle(app_, testing::app_code(false));
  EXPECT_FALSE(check_guest({pid}, app));
  Requirement plain = app;
  plain.hardened_runtime = false;
  EXPECT_TRUE(check_guest({pid}, plain));
  // The file on disk replaced and signed afresh: the running code is not it.
  testing::make_app(app_, "/bin/true", "/bin/true");
  EXPECT_FALSE(check_guest({pid}, app));
  // Gone, or never there.
  testing::RunningPrograms::end(pid);
  EXPECT_FALSE(check_guest({pid}, app));
  EXPECT_FALSE(check_guest({0}, app));
  // This test program is not in a bundle.
  EXPECT_FALSE(check_guest({getpid()}, app));
}

// A team identifier is exactly ten characters, each an upper-case letter or a digit. The cases go
// one below and one above that length, and try a lower-case and a spaced one of the right length.
TEST(Codesign, TeamIdentifierForm) {
  const std::pair<const char*, bool> cases[] = {
      {"FLTEST0001", true}, {"ABCDEFGHIJ", true}, {"0123456789", true}, {"FLTEST000", false},
      {"FLTEST00011", false}, {"fltest0001", false}, {"FLTEST 001", false}, {"", false},
  };
  for (const auto& [team, ok] : cases) EXPECT_EQ(team_id_is_well_formed(team), ok) << team;
  Maker bad = testing::test_maker();
  bad.team_id = "FLTEST-001";
  EXPECT_FALSE(app_requirement(bad));
  // With a malformed team no requirement can be built, so nothing can be recognised as the app,
  // and both questions answer that it is not.
  EXPECT_TRUE(parent_is_not_app(bad));
  EXPECT_TRUE(peer_is_not_app(-1, bad));
  EXPECT_TRUE(peer_is_not_app(-1));  // no socket, no peer
}

// check_guest refuses this test program for not being in a bundle, yet here the same process is
// accepted as a peer: running the same executable as the same user is enough.
TEST(Codesign, PeerThatIsThisProgramHoldsTheAppsPlace) {
  int fds[2];
  // Both ends are made by this process, so the peer credentials that the kernel keeps for the
  // socket name the process itself.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The peer is this very process: the same executable and user.
  EXPECT_FALSE(peer_is_not_app(fds[0]));
  close(fds[0]);
  close(fds[1]);
}

TEST_F(Bundle, ExpectedBundlePath) {
  const fs::path main = app_ / kAppExecutable;
  EXPECT_TRUE(check_bundle_path(app_, false, main));
  EXPECT_TRUE(check_bundle_path(app_, false, app_));
  // A "." in the path is harmless: the comparison is not of the raw text. A link, tried below, is
  // different.
  EXPECT_TRUE(check_bundle_path(dir_ / "." / "Ferrolune.app", false, main));
  // Lying somewhere inside the expected bundle isn't enough; the agent's executable is refused
  // where the main one passes.
  EXPECT_FALSE(check_bundle_path(app_, false, app_ / kAgentExecutable));
  EXPECT_FALSE(check_bundle_path(dir_ / "Other.app", false, main));
  // The expected bundle reached through a link is not the bundle.
  fs::create_directory_symlink(app_, dir_ / "Linked.app");
  EXPECT_FALSE(check_bundle_path(dir_ / "Linked.app", false, main));
  // With links checked, /bin/sleep is no Mach-O file at all.
  EXPECT_FALSE(check_bundle_path(app_, true, main));
}

// ---- Mach-O ----

struct Image {
  std::vector<uint8_t> bytes;
  void u32(uint32_t v) {
    uint8_t b[4];
    store_le32(b, v);
    bytes.insert(bytes.end(), b, b + 4);
  }
};

// A 64-bit image whose commands are `commands` (already laid out).
std::vector<uint8_t> image(const std::vector<uint8_t>& commands, uint32_t ncmds,
                           uint32_t sizeofcmds) {
  Image i;
  // Eight words make the 32-byte header, with ncmds at byte 16 and sizeofcmds at byte 20. Both
  // come from the caller instead of being worked out, so that a test can declare counts and sizes
  // that don't fit the commands.
  for (uint32_t v : {0xFEEDFACFu, 0x0100000Cu, 0u, 2u, ncmds, sizeofcmds, 0u, 0u}) i.u32(v);
  i.bytes.insert(i.bytes.end(), commands.begin(), commands.end());
  return i.bytes;
}

std::vector<uint8_t> dylib_command(uint32_t cmd, const std::string& name) {
  Image c;
  // Six words (24 bytes), the name and its closing zero, rounded up to a multiple of 8. For
  // "/usr/lib/x", 24 + 10 + 1 is 35, which becomes 40.
  uint32_t size = static_cast<uint32_t>((24 + name.size() + 1 + 7) / 8 * 8);
  // The third word, at byte 8, is where the name starts within the command: 24, just past these
  // words.
  for (uint32_t v : {cmd, size, 24u, 0u, 0u, 0u}) c.u32(v);
  c.bytes.insert(c.bytes.end(), name.begin(), name.end());
  // The zero padding also ends the name.
  c.bytes.resize(size, 0);
  return c.bytes;
}

Result<std::vector<std::string>> parse(const std::vector<uint8_t>& file) {
  return macho::linked_libraries_from(
      [&](uint64_t offset, std::span<uint8_t> out) -> Result<void> {
        // The offset is compared first, so the subtraction can't wrap below zero. The reader must
        // get all the bytes it asked for or a failure, never a part.
        if (offset > file.size() || file.size() - offset < out.size()) return fail("short");
        std::copy_n(file.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
        return {};
      });
}

std::vector<uint8_t> fat(const std::vector<std::vector<uint8_t>>& slices, uint32_t count) {
  // An 8-byte header and a 20-byte entry for each slice come first, and the slices follow. With
  // twenty slices the first starts at byte 408.
  std::vector<uint8_t> out(8 + 20 * slices.size());
  store_le32(out.data(), 0xBEBAFECA);  // CA FE BA BE as bytes
  auto be = [&](size_t at, uint32_t v) {
    // The words of this table are big-endian, unlike those in the slices: i = 0 writes the top
    // byte, shifted by 24.
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  be(4, count);
  for (size_t i = 0; i < slices.size(); ++i) {
    // out.size() is where this slice will begin, so the entry must be filled in before the slice
    // is appended.
    be(8 + 20 * i + 8, static_cast<uint32_t>(out.size()));
    be(8 + 20 * i + 12, static_cast<uint32_t>(slices[i].size()));
    out.insert(out.end(), slices[i].begin(), slices[i].end());
  }
  return out;
}

TEST(Macho, LinkedLibraries) {
  auto commands = dylib_command(0xC, "/usr/lib/libSystem.B.dylib");
  auto rpath = dylib_command(0x8000001C, "@executable_path/../Frameworks");
  auto skipped = dylib_command(0x19, "ignored");
  std::vector<uint8_t> all = commands;
  all.insert(all.end(), rpath.begin(), rpath.end());
  all.insert(all.end(), skipped.begin(), skipped.end());
  auto one = image(all, 3, static_cast<uint32_t>(all.size()));
  // The rpath command counts as a library here too, the 0x19 command is passed over, and the order
  // is that of the file.
  EXPECT_EQ(*parse(one), (std::vector<std::string>{"/usr/lib/libSystem.B.dylib",
                                                   "@executable_path/../Frameworks"}));

  // Twenty slices declared and present: only the first sixteen are read.
  std::vector<std::vector<uint8_t>> slices;
  for (int i = 0; i < 20; ++i) {
    // Each slice links a library of its own, so l15 at the back shows that the first sixteen were
    // read in order.
    auto c = dylib_command(0xC, "/usr/lib/l" + std::to_string(i));
    slices.push_back(image(c, 1, static_cast<uint32_t>(c.size())));
  }
  auto universal = parse(fat(slices, 20));
  ASSERT_TRUE(universal);
  EXPECT_EQ(universal->size(), 16u);
  EXPECT_EQ(universal->back(), "/usr/lib/l15");
}

TEST(Macho, MalformedFilesFail) {
  auto c = dylib_command(0xC, "/usr/lib/x");
  // The sound command is 40 bytes long, and each case below breaks one thing. A name offset of 40
  // points just past the command, a second command has no bytes left, and a size of n + 8 claims
  // 48 bytes where 40 follow the header.
  const std::uint32_t n = static_cast<uint32_t>(c.size());
  auto bad_name = c;
  store_le32(bad_name.data() + 8, n);
  auto small = c;
  store_le32(small.data() + 4, 8);
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"empty", {}},
      {"bad_magic", std::vector<uint8_t>(64, 0)},
      {"commands_over_1MiB", image(c, 1, macho::kMaxCommandBytes + 1)},
      {"more_commands_than_room", image(c, 2, n)},
      {"name_outside_command", image(bad_name, 1, n)},
      {"command_below_12_bytes", image(small, 1, n)},
      {"commands_past_the_end", image(c, 1, n + 8)},
  };
  for (const auto& [name, file] : cases) EXPECT_FALSE(parse(file)) << name;
}

TEST(Macho, LinkRules) {
  TempDir dir("ferrolune-macho");
  fs::path app = dir / "Ferrolune.app";
  fs::create_directories(app / "Contents/MacOS");
  // Opening the stream truncates the file, so each call replaces the previous image.
  auto write = [](const fs::path& p, const std::string& lib) {
    auto c = dylib_command(0xC, lib);
    auto bytes = image(c, 1, static_cast<uint32_t>(c.size()));
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<std::streamsize>(bytes.size()));
  };
  // The second path begins with the accepted folder but climbs back out: from Contents/MacOS it
  // resolves to "evil" directly under Ferrolune.app. A check of the prefix alone would let it
  // through.
  const std::pair<const char*, bool> cases[] = {
      {"@executable_path/../Frameworks/Sparkle.framework/Sparkle", true},
      {"@executable_path/../Frameworks/../../evil", false},
      {"/usr/local/lib/libx.dylib", false},
      {"/usr/lib/libc++.1.dylib", true},
      {"@rpath/../x", false},
  };
  for (const auto& [lib, safe] : cases) {
    write(app / kAppExecutable, lib);
    EXPECT_EQ(bundle_links_are_safe(app), safe) << lib;
  }
  // The main executable gets an accepted link again, so the unexpected folder under Frameworks is
  // the one reason left to refuse.
  write(app / kAppExecutable, "/usr/lib/libSystem.B.dylib");
  fs::create_directories(app / "Contents/Frameworks/Odd");
  EXPECT_FALSE(bundle_links_are_safe(app));
}

}  // namespace
}  // namespace ferrolune::codesign
