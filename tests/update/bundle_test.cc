// Making app bundles: what the bundle tool, the tests and a person install.
#include "update/bundle/bundle_maker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/base64.h"
#include "tests/support/temp_dir.h"
#include "update/codesign.h"

namespace ferrolune::bundle {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string agent_req() {
  return codesign::requirement_text(kTestTeam, codesign::kAgentIdentifier);
}

class MakeBundle : public ::testing::Test {
 protected:
  Contents contents(std::string version) const {
    return Contents{.agent = "/bin/echo", .app = std::nullopt, .version = std::move(version),
                    .update_key = std::nullopt};
  }
  // Declared before app_, whose initializer uses it. Nothing exists at app_ until a test calls
  // make.
  TempDir dir_{"ferrolune-bundle"};
  fs::path app_ = dir_ / "Ferrolune.app";
};

TEST_F(MakeBundle, MadeBundleIsSignedByTheTestMakerAndCarriesItsVersionAndKey) {
  ASSERT_TRUE(make(app_, contents("0.2.0")));
  EXPECT_TRUE(codesign::kept_copy_is_signed(app_));
  EXPECT_TRUE(codesign::check_static(app_ / codesign::kAgentExecutable, agent_req()));

  const std::string plist = read(app_ / "Contents/Info.plist");
  // The match includes the line break and the two-space indent, so a change in how the plist is
  // laid out fails here as well as a wrong version.
  EXPECT_NE(plist.find("<key>CFBundleVersion</key>\n  <string>0.2.0</string>"), std::string::npos);
  // The expected key is derived from the seed rather than written out, so the plist must carry the
  // public half of the key that signs.
  auto key = public_key_of(kTestMakerSeed);
  ASSERT_TRUE(key);
  EXPECT_NE(plist.find("<key>SUPublicEDKey</key>\n  <string>" +
                       base64::to_base64(ByteView(key->data(), key->size())) + "</string>"),
            std::string::npos);
  EXPECT_EQ(fs::status(app_ / codesign::kAgentExecutable).permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

TEST_F(MakeBundle, LauncherRunsTheProgramWithItsArguments) {
  ASSERT_TRUE(make(app_, contents("0.2.0")));
  // The agent is /bin/echo, so the line printed shows which arguments came through the launcher.
  // The shell splits this command at spaces, so the temporary folder's path must hold none.
  std::string command = (app_ / codesign::kAppExecutable).string() + " hello there";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  // pclose gives the wait status, where 0 means that the launcher exited by itself with code 0.
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_STREQ(line, "hello there\n");
}

TEST_F(MakeBundle, MakingAgainReplacesTheBundleWholeAndLeavesNothingBeside) {
  ASSERT_TRUE(make(app_, contents("0.2.0")));
  // A make that merely wrote its files over the old ones would leave this one behind. It also
  // isn't part of what was signed.
  std::ofstream(app_ / "Contents/stray") << "from the old bundle";
  ASSERT_TRUE(make(app_, contents("0.3.0")));
  EXPECT_NE(read(app_ / "Contents/Info.plist").find("<string>0.3.0</string>"), std::string::npos);
  EXPECT_FALSE(fs::exists(app_ / "Contents/stray"));
  EXPECT_TRUE(codesign::kept_copy_is_signed(app_));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // The bundle must be the folder's one entry, so work files or an old copy left beside it would
  // show up here.
  EXPECT_EQ(names, std::vector<std::string>{"Ferrolune.app"});
}

TEST_F(MakeBundle, RefusedVersionsAndSeedsLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::string version;
    std::string seed;
  };
  const Case cases[] = {
      {"empty version", "", std::string(kTestMakerSeed)},
      {"space in version", "1.0 beta", std::string(kTestMakerSeed)},
      {"markup in version", "1<2", std::string(kTestMakerSeed)},
      {"short seed", "1.0", "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signer signer;
    signer.seed = c.seed;
    EXPECT_FALSE(make(app_, contents(c.version), signer));
    // app_ lies inside dir_, so an empty folder rules out both a partial bundle and leftover work
    // files. It also means that each case starts from nothing.
    EXPECT_TRUE(fs::is_empty(dir_.path()));
  }
}

TEST_F(MakeBundle, ABundleSignedWithAnotherKeyIsNotTheMakers) {
  Signer other;
  // Long enough to be accepted, unlike the short seed above, so make succeeds and the key is the
  // only thing that differs.
  other.seed = std::string(64, '7');
  ASSERT_TRUE(make(app_, contents("0.2.0"), other));
  EXPECT_FALSE(codesign::kept_copy_is_signed(app_));
}

}  // namespace
}  // namespace ferrolune::bundle
