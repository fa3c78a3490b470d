/*
 * Checks the verdicts Excludes gives on folders and files, and the helpers in_home and
 * in_a_tools_place that know special spots in a home folder. A verdict is an optional string:
 * std::nullopt means the path is kept, and a text is the exact reason it is left out, so rewording
 * a reason breaks rows here. Most tests are tables that lay out a small tree, ask one question for
 * each row and compare. Folder questions often depend on what lies in and beside the folder, so a
 * layout must be on disk before the question is asked.
 */
#include "core/select/excludes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/select/home_rules.h"
#include "platform/folders.h"
#include "tests/core/select/git_repo.h"
#include "tests/core/select/select_files.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::excludes {
namespace {
namespace fs = std::filesystem;

using testing::write_file;
using Layout = std::function<void(const fs::path&)>;

// A std::string copy, because the rows below join it with a newline by operator+.
const std::string kSig(kCacheTagSignature);

void mkdirs(const fs::path& p) { fs::create_directories(p); }

// The path must exist already. A failed ASSERT_EQ returns from this helper alone: the test is
// marked as failed, but the caller runs on with an unmarked path.
void mark_time_machine(const fs::path& p) {
  std::string name(xattr::sys::kTimeMachine);
  ASSERT_EQ(::setxattr(p.c_str(), name.c_str(), "1", 1, 0), 0);
}

// A minimal environment as the standard tool lays it out.
void make_venv(const fs::path& env) {
  write_file(env / "pyvenv.cfg", "home = /usr/bin\nversion = 3.12.4\n");
  write_file(env / "bin" / "activate", "# activate\n");
  mkdirs(env / "lib" / "python3.12" / "site-packages");
}

// Lists the parent, so the result holds the folder's own name along with its neighbours, such as
// the package.json beside node_modules. For "/" the parent path is "/" again, so that row in
// Precedence passes the root's own entries.
Names parent_names(const fs::path& folder) {
  std::vector<std::string> names = platform::names_or_none(folder.parent_path());
  return Names(names.begin(), names.end());
}

// Every case lays out a project folder inside a home folder of its own.
class RulesTest : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path(); }
  fs::path project() const { return dir_ / "work" / "app"; }

  // Ferrolune's support folder is the one own folder in these rules. The arguments are the
  // excluded paths, the included paths and the reasons to turn off. Nothing is created on disk, so
  // a test that needs a real folder has to make it.
  Excludes rules(const std::vector<fs::path>& excluded = {}, const std::vector<fs::path>& included = {},
                 const std::vector<std::string>& off = {}) const {
    return Excludes(home(), excluded, included, {home() / "Library/Application Support/Ferrolune"}, off);
  }
  // The neighbours are read at the moment of the call, so files written later don't count.
  std::optional<std::string> dir(const Excludes& r, const fs::path& folder) const {
    return r.check_dir(folder, parent_names(folder));
  }

  // gtest builds a new fixture object for each TEST_F, so no test sees another one's home folder.
  testing::TempDir dir_{"ferrolune-rules"};
};

TEST_F(RulesTest, EachBuiltInRuleGivesItsReason) {
  struct Case {
    const char* folder;  // relative to the home folder
    // Runs once the folder itself exists; nullptr leaves that folder empty.
    Layout layout;
    std::optional<std::string> reason;
  };
  const std::string app = "work/app/";
  // Rows for one folder name differ in the evidence around it, and that evidence decides the
  // verdict. An empty node_modules with no package.json beside it is kept, and tmp is skipped
  // inside .wrangler but kept directly in the project.
  const std::vector<Case> cases{
      {"work/app/__pycache__", nullptr, "Python bytecode"},
      {"work/app/.Spotlight-V100", nullptr, "system index"},
      {"work/app/DerivedData",
       [](const fs::path& f) {
         // DerivedData needs contents that look like Xcode's. This row offers a folder with Build
         // and info.plist, the next one SourcePackages/checkouts; the third holds just notes.txt
         // and is kept.
         mkdirs(f / "App-abc" / "Build");
         write_file(f / "App-abc" / "info.plist", "");
       },
       "Xcode build output"},
      {"work/app/DerivedData", [](const fs::path& f) { mkdirs(f / "SourcePackages" / "checkouts"); },
       "Xcode build output"},
      {"work/app/DerivedData", [](const fs::path& f) { write_file(f / "notes.txt", "mine"); }, std::nullopt},
      {"Library/Application Support/Slack/Code Cache", nullptr, "app cache"},
      {"Library/Application Support/Slack/Service Worker", nullptr, "browser cache"},
      {"work/app/Code Cache", nullptr, std::nullopt},
      {"work/app/.wrangler/tmp", nullptr, "Wrangler cache"},
      {"work/app/tmp", nullptr, std::nullopt},
      {"work/app/Run.xcresult", nullptr, "Xcode test results"},
      {"work/app/node_modules", [](const fs::path& f) { write_file(f.parent_path() / "package.json", "{}"); },
       "JavaScript dependencies, npm install rebuilds them, beside its project file"},
      {"work/app/node_modules", nullptr, std::nullopt},
      {"work/app/target", [](const fs::path& f) { write_file(f.parent_path() / "Cargo.toml", ""); },
       std::nullopt},
      {"work/app/target",
       [](const fs::path& f) {
         // Cargo.toml alone was not enough in the row above. The .rustc_info.json inside target
         // turns the verdict from kept to skipped.
         write_file(f.parent_path() / "Cargo.toml", "");
         write_file(f / ".rustc_info.json", "{}");
       },
       "build output, beside its project file"},
      {"work/app/.gradle", [](const fs::path& f) { write_file(f.parent_path() / "build.gradle.kts", ""); },
       "Gradle cache, beside its project file"},
      {"work/app/.terraform", [](const fs::path& f) { write_file(f.parent_path() / "main.tf", ""); },
       "Terraform providers, beside its project file"},
      {"work/app/build",
       [](const fs::path& f) {
         // The name build could be anyone's, so it takes both a project file beside it and a
         // .gitignore that lists it. The next row drops the .gitignore and the folder is kept.
         write_file(f.parent_path() / "package.json", "{}");
         write_file(f.parent_path() / ".gitignore", "build/\n");
         write_file(f / "main.js", "");
       },
       "build output, ignored by its project"},
      {"work/app/build", [](const fs::path& f) { write_file(f.parent_path() / "package.json", "{}"); },
       std::nullopt},
      {"work/app/build",
       [](const fs::path& f) {
         write_file(f.parent_path() / "package.json", "{}");
         write_file(f.parent_path() / ".gitignore", "build/\n");
         // Same project file and .gitignore as the first build row, yet a checkpoints folder
         // inside is enough to keep the whole of build.
         mkdirs(f / "checkpoints");
       },
       std::nullopt},
      {"work/app/build",
       [](const fs::path& f) {
         write_file(f.parent_path() / "CMakeLists.txt", "");
         write_file(f.parent_path() / ".gitignore", "build/\n");
         // The same guard with CMakeLists.txt as the project file: a runs folder holding
         // lightning_logs keeps build although the project ignores it.
         mkdirs(f / "runs" / "lightning_logs");
       },
       std::nullopt},
      {"work/app/build",
       [](const fs::path& f) {
         write_file(f.parent_path() / "package.json", "{}");
         write_file(f.parent_path() / ".gitignore", "build/\n");
         // What lies inside matters by name: one .env.local keeps the folder, where the main.js of
         // the first build row did not.
         write_file(f / ".env.local", "SECRET=1");
       },
       std::nullopt},
      {"work/app/vendor",
       [](const fs::path& f) {
         // For Go, go.mod beside vendor and modules.txt inside it suffice. No .gitignore is
         // needed, unlike the PHP rows that follow.
         write_file(f.parent_path() / "go.mod", "module x\n");
         write_file(f / "modules.txt", "");
       },
       "Go dependencies, beside their project file"},
      {"work/app/vendor",
       [](const fs::path& f) {
         write_file(f.parent_path() / "composer.lock", "{}");
         write_file(f / "composer" / "installed.json", "{}");
       },
       std::nullopt},
      {"work/app/vendor",
       [](const fs::path& f) {
         write_file(f.parent_path() / "composer.lock", "{}");
         // This line is the one difference from the row above. A PHP vendor folder is skipped only
         // when its project ignores it too; composer.lock and installed.json alone leave it in
         // place.
         write_file(f.parent_path() / ".gitignore", "/vendor/\n");
         write_file(f / "composer" / "installed.json", "{}");
       },
       "PHP dependencies, beside their project file"},
      {"work/app/coverage",
       [](const fs::path& f) {
         // The pattern has no trailing slash here, while the build rows write "build/"; both forms
         // must count as ignoring the folder.
         write_file(f.parent_path() / "package.json", "{}");
         write_file(f.parent_path() / ".gitignore", "coverage\n");
       },
       "coverage output, ignored by its project"},
      {"work/app/vendor/bundle", [](const fs::path& f) { write_file(f / "../../Gemfile.lock", ""); },
       "Ruby gems, beside their project file"},
      {"work/app/bundle", [](const fs::path& f) { write_file(f / "../Gemfile.lock", ""); }, std::nullopt},
      {"Library/Caches", nullptr, "app caches"},
      {".cargo/git", nullptr, "Rust packages"},
      {".config/Code/CachedProfilesData", nullptr, "editor cache"},
      {"work/app/env", [](const fs::path& f) { make_venv(f); }, "Python virtual environment"},
      {"work/app/cache",
       [](const fs::path& f) { write_file(f / "CACHEDIR.TAG", kSig + "\n"); },
       "marked as a cache by CACHEDIR.TAG"},
      {"work/app/cache",
       [](const fs::path& f) {
         // The tag is the same as in the row above, but a notes.md next to it wins, so a tag can't
         // hide a folder that also holds other work.
         write_file(f / "CACHEDIR.TAG", kSig + "\n");
         write_file(f / "notes.md", "mine");
       },
       std::nullopt},
      {"work/app/photos", [](const fs::path& f) { mark_time_machine(f); }, "excluded from Time Machine"},
      {"work/app/photos",
       [](const fs::path& f) {
         // A repository inside outweighs the Time Machine mark, which in the row above was enough
         // to skip the folder.
         mark_time_machine(f);
         mkdirs(f / ".git");
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Each row gets a home of its own. In a shared one, the package.json written for one row would
    // stay beside the folders of later rows and change their verdicts.
    testing::TempDir fresh("ferrolune-rules");
    fs::path folder = fresh / c.folder;
    mkdirs(folder);
    // Calling an empty std::function throws, so rows with nullptr must be passed over.
    if (c.layout) c.layout(folder);
    // With no excluded, included or own folders given, a reason can come only from the built-in
    // rules.
    Excludes r(fresh.path(), {}, {}, {});
    EXPECT_EQ(r.check_dir(folder, parent_names(folder)), c.reason) << c.folder;
  }
}

TEST_F(RulesTest, FileRules) {
  // None of these files is created: check_file answers from the path, size and flags handed to it.
  Excludes r = rules({project() / "secret.txt"}, {project() / "huge.iso"});
  struct Case {
    fs::path path;
    uint64_t size;
    uint32_t flags;
    std::optional<std::string> reason;
  };
  // The limit itself still passes: kSizeLimit bytes are kept and one byte more has to wait.
  // huge.iso is over the limit and dataless at once, and being included clears both. Restore
  // leftovers match in lower-case hex only, so the name with ABCDEF in capitals is kept.
  const std::vector<Case> cases{
      {project() / "a.txt", kSizeLimit, 0, std::nullopt},
      {project() / "a.txt", kSizeLimit + 1, 0, "over 100 GB, waiting for your OK"},
      {project() / "huge.iso", kSizeLimit + 1, kDatalessFlag, std::nullopt},
      {project() / "secret.txt", 1, 0, "you excluded this"},
      {project() / ".DS_Store", 1, 0, "system file"},
      {project() / ".localized", 1, 0, "system file"},
      {project() / ".0123456789abcdef0123456789abcdef.ferrolune", 1, 0, "left by a restore that didn't finish"},
      {project() / ".0123456789ABCDEF0123456789abcdef.ferrolune", 1, 0, std::nullopt},
      {project() / "a.txt", 1, kDatalessFlag, "lives in the cloud and isn't on this Mac"},
      {home() / "Library/Application Support/Ferrolune", 1, 0, "Ferrolune's own files"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.check_file(c.path, c.size, c.flags), c.reason) << c.path;
}

TEST_F(RulesTest, FromSettings) {
  // On disk the folder is Documents/Taxes, while the settings below say documents/taxes and
  // DOCUMENTS. The checks ask with the disk's spelling and must still match.
  mkdirs(home() / "Documents" / "Taxes");
  Excludes r = Excludes::from_settings(home(), {home() / "documents/taxes"}, {home() / "DOCUMENTS"},
                                       fs::path("/mnt/backup"), {"system file", "trash"});
  // The call above names no support folder, so from_settings must add it, and the keychain folder,
  // by itself. The backup folder it was given joins them under the same reason.
  EXPECT_EQ(r.check_dir(home() / "Library/Application Support/Ferrolune", {}), "Ferrolune's own files");
  EXPECT_EQ(r.check_dir("/mnt/backup", {}), "Ferrolune's own files");
  // The key's keeper sits in the home folder but is no one's document.
  EXPECT_EQ(r.check_dir(home() / ".local/share/ferrolune-keychain", {}), "Ferrolune's own files");
  EXPECT_EQ(r.check_dir(home() / "Documents/Taxes", {}), "you excluded this");
  EXPECT_TRUE(r.is_included(home() / "Documents"));
  // Both reasons in the turned-off list are tested from here. "system file" still answers, while
  // "trash" goes quiet for both places where a trash folder may lie.
  EXPECT_EQ(r.check_file(home() / ".DS_Store", 1, 0), "system file");
  EXPECT_EQ(r.check_dir(home() / ".Trash", {}), std::nullopt);
  EXPECT_EQ(r.check_dir(home() / ".local/share/Trash", {}), std::nullopt);
}

// The whole tree is written first and judged at the end, so all rows see the same state on disk
// and differ only in their rules and the folder asked about.
TEST_F(RulesTest, Precedence) {
  fs::path modules = project() / "node_modules";
  write_file(project() / "package.json", "{}");
  mkdirs(modules);
  fs::path tagged = project() / "tagged";
  write_file(tagged / "CACHEDIR.TAG", kSig);
  fs::path env = project() / "env";
  make_venv(env);
  // env is now a virtual environment and a tagged cache at once, which lets the last rows tell
  // which of the two rules answers.
  write_file(env / "CACHEDIR.TAG", kSig);
  fs::path spotlight = project() / ".Spotlight-V100";
  mkdirs(spotlight);
  fs::path dot_git = project() / ".git";
  mkdirs(dot_git);
  fs::path guarded = project() / "guarded" / "node_modules";
  write_file(guarded.parent_path() / "package.json", "{}");
  // With package.json beside it this node_modules would match by name; the .git inside is what
  // should save it. The .cache below gets a .git as well, to show that there it makes no
  // difference.
  mkdirs(guarded / ".git");
  fs::path tool_cache = home() / ".cache";
  mkdirs(tool_cache / ".git");
  const std::string modules_reason = "JavaScript dependencies, npm install rebuilds them, beside its project file";

  struct Case {
    const char* what;
    // Each row owns its rules. push_back moves a row in, whereas a braced list for the whole
    // vector would have to copy every Excludes.
    Excludes rules;
    fs::path folder;
    std::optional<std::string> reason;
  };
  std::vector<Case> cases;
  cases.push_back({"included beats excluded and marks", rules({tagged}, {tagged}), tagged, std::nullopt});
  cases.push_back({"a folder below an included one is wanted", rules({}, {project()}), modules, std::nullopt});
  cases.push_back({"own beats included", rules({}, {home() / "Library/Application Support/Ferrolune"}),
                   home() / "Library/Application Support/Ferrolune", "Ferrolune's own files"});
  cases.push_back({"excluded comes before by-name", rules({modules}), modules, "you excluded this"});
  // A choice of the user is not a built-in rule, so naming its reason in the turned-off list must
  // not bring the folder back.
  cases.push_back({"turning off you-excluded changes nothing", rules({modules}, {}, {"you excluded this"}),
                   modules, "you excluded this"});
  cases.push_back({".git is kept", rules(), dot_git, std::nullopt});
  cases.push_back({"an excluded .git is still excluded", rules({dot_git}), dot_git, "you excluded this"});
  cases.push_back({"the same files again", rules(), "/System/Volumes", "the same files again, under another path"});
  // The parent /System/Volumes is skipped in the row above, but that verdict is not passed down
  // when Data is asked about directly.
  cases.push_back({"only that folder", rules(), "/System/Volumes/Data", std::nullopt});
  cases.push_back({"/ is kept", rules(), "/", std::nullopt});
  cases.push_back({"a name that is not UTF-8 is kept", rules(), project() / "node_modules\xff", std::nullopt});
  // The rule is named by its full reason text, including the part about the project file.
  cases.push_back({"a by-name rule turned off", rules({}, {}, {modules_reason}), modules, std::nullopt});
  cases.push_back({"safety reasons stay on", rules({}, {}, {"system index"}), spotlight, "system index"});
  cases.push_back({"a .git guards against by-name rules", rules(), guarded, std::nullopt});
  cases.push_back({"but not against home-folder rules", rules(), tool_cache, "tool caches"});
  cases.push_back({"first match: environment before cache tag", rules(), env, "Python virtual environment"});
  // The folder still carries its tag, so the cache rule could step in once the environment rule is
  // off. It must not: someone who wants environments kept would lose them under another reason.
  cases.push_back({"an environment turned off is no cache either", rules({}, {}, {"Python virtual environment"}),
                   env, std::nullopt});
  for (Case& c : cases) EXPECT_EQ(dir(c.rules, c.folder), c.reason) << c.what;
}

TEST_F(RulesTest, SafetyReasonsCannotBeTurnedOffAndTimeMachineCan) {
  Excludes r = rules();
  // The call is accepted but has no effect on a safety reason, as the next check shows.
  r.turn_off("system file");
  EXPECT_EQ(r.check_file(project() / ".DS_Store", 1, 0), "system file");

  fs::path marked = project() / "marked";
  write_file(marked, "x");
  // The value is empty on purpose: the attribute's name is what counts. The file on disk has no
  // mark yet, so this also shows that check_attrs judges by the list it is given.
  xattr::sys::Attributes attrs{{std::string(xattr::sys::kTimeMachine), ""}};
  EXPECT_EQ(r.check_attrs(marked, attrs), "excluded from Time Machine");
  // The file lies below an included folder, and that overrides the mark.
  EXPECT_EQ(rules({}, {project()}).check_attrs(marked, attrs), std::nullopt);
  EXPECT_EQ(r.check_attrs(marked, {{"user.other", ""}}), std::nullopt);
  // time_machine_has takes nothing but a path, so unlike check_attrs it needs the mark on disk.
  mark_time_machine(marked);
  EXPECT_TRUE(r.time_machine_has(marked));
  // Turning the reason off silences both questions, although the mark is still on the file.
  r.turn_off("excluded from Time Machine");
  EXPECT_EQ(r.check_attrs(marked, attrs), std::nullopt);
  EXPECT_FALSE(r.time_machine_has(marked));
}

TEST_F(RulesTest, TheWalksViewIsReadOnceAndKept) {
  fs::path photos = project() / "photos";
  mkdirs(photos);
  mark_time_machine(photos);
  Excludes r = rules();
  // Starts out empty; check_dir_with fills view.read when it looks at the folder, so the caller
  // can use the attributes without reading them again.
  FolderAttributes view;
  EXPECT_EQ(r.check_dir_with(photos, parent_names(photos), view), "excluded from Time Machine");
  ASSERT_TRUE(view.read);
  EXPECT_EQ(view.read->attributes.size(), 1u);

  // What the view holds answers, whatever the folder carries now.
  FolderAttributes unmarked{xattr::sys::Marked{}};
  // The folder still has its mark, but this view came already filled with no attributes, so the
  // verdict is to keep it. A second read of the disk would give the Time Machine reason.
  EXPECT_EQ(r.check_dir_with(photos, parent_names(photos), unmarked), std::nullopt);
}

TEST_F(RulesTest, InclusionAndRepositoryQuestions) {
  Excludes r = rules({}, {project() / "keep"});
  // A kept path answers is_included like an included one, but is_wanted says no to it, so keep()
  // is the weaker of the two.
  r.keep(project() / "node_modules/x/.git");
  EXPECT_TRUE(r.is_included(project() / "keep"));
  EXPECT_TRUE(r.is_included(project() / "node_modules/x/.git/"));
  // is_included asks about the path itself, and is_wanted also covers what lies below it. Trailing
  // and doubled slashes make no difference to either.
  EXPECT_FALSE(r.is_included(project() / "keep/inner"));
  EXPECT_TRUE(r.is_wanted(project() / "keep//inner"));
  EXPECT_FALSE(r.is_wanted(project() / "node_modules/x/.git"));

  // The answer depends on the reason as well as the place: the same node_modules may hold
  // repositories when skipped by name, but not when the user excluded it. Likewise .cache as a
  // whole is ruled out, while a tagged folder inside it is not.
  EXPECT_TRUE(r.may_hold_repos(project() / "node_modules", "JavaScript dependencies"));
  EXPECT_FALSE(r.may_hold_repos(project() / "node_modules", "you excluded this"));
  EXPECT_FALSE(r.may_hold_repos(project() / "x", "system file"));
  EXPECT_FALSE(r.may_hold_repos(home() / ".cache", "tool caches"));
  EXPECT_TRUE(r.may_hold_repos(home() / ".cache/x", "marked as a cache by CACHEDIR.TAG"));
}

// Work a repository tracks inside a folder keeps the rules by name and the
// cache tag away from it.
TEST(TrackedGuardTest, TrackedWorkGuardsAgainstByNameRulesOnly) {
  testing::GitRepo repo;
  write_file(repo.top() / "package.json", "{}");
  // add stages the file without a commit, so an entry in the index is all that tracked means here.
  repo.add("node_modules/patched/index.js");
  write_file(repo.top() / "node_modules/other/index.js", "");
  repo.add("tagged/.gitignore", "# built here\n");
  write_file(repo.top() / "tagged/CACHEDIR.TAG", kSig);
  // Despite its name this folder has a tag too. It differs from tagged in that its .gitignore is
  // never staged, and that alone changes the verdict. The untracked .gitignore doesn't speak
  // against the tag as notes.md did in the table of built-in rules.
  write_file(repo.top() / "untagged/.gitignore", "# built here\n");
  write_file(repo.top() / "untagged/CACHEDIR.TAG", kSig);
  write_file(repo.top() / "untracked/node_modules/x.js", "");
  write_file(repo.top() / "untracked/package.json", "{}");
  // The home lies outside the repository, so no home-folder rule can answer for these folders.
  Excludes r("/nonexistent-home", {}, {}, {});
  auto judge = [&](const fs::path& f) { return r.check_dir(f, parent_names(f)); };
  EXPECT_EQ(judge(repo.top() / "node_modules"), std::nullopt);
  EXPECT_EQ(judge(repo.top() / "node_modules/other"), std::nullopt);
  EXPECT_EQ(judge(repo.top() / "untracked/node_modules"),
            "JavaScript dependencies, npm install rebuilds them, beside its project file");
  // A cache tag on tracked work is not trusted either.
  EXPECT_EQ(judge(repo.top() / "tagged"), std::nullopt);
  EXPECT_EQ(judge(repo.top() / "untagged"), "marked as a cache by CACHEDIR.TAG");
}

TEST(HomeRulesTest, ExactPlacesOnly) {
  struct Case {
    const char* rel;
    std::optional<std::string_view> reason;
  };
  // A place matches as a whole path: its parent and its children give nothing, while doubled and
  // trailing slashes are tolerated. The empty path stands for the home folder itself and has no
  // reason.
  const std::vector<Case> cases{
      {"Library/Caches", "app caches"},
      {"Library//Caches/", "app caches"},
      {"Library/Caches/com.app", std::nullopt},
      {"Library", std::nullopt},
      {"", std::nullopt},
      {".cargo/registry", "Rust packages"},
      {".cargo/git", "Rust packages"},
      {".cargo", std::nullopt},
      {"Library/Application Support/Code/CachedExtensionVSIXs", "editor cache"},
      {"Library/Application Support/Code/User", std::nullopt},
      {"Library/Application Support/Code/Cache/inner", std::nullopt},
      {"Library/Application Support/Slack/Cache", std::nullopt},
      {"Library/Application Support/Claude/vm_bundles", "agent VM image, downloadable again"},
      {".config/Cursor/logs", "editor cache"},
      {".config/Cursor", std::nullopt},
      {".Trash", "trash"},
      {".local/share/Trash", "trash"},  // where Linux desktops keep it
      {".local/share/Trash/files", std::nullopt},
      {".local/share", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(in_home(c.rel), c.reason) << c.rel;
}

TEST(HomeRulesTest, NoHomeFolderHoldsNoPlaces) {
  // Were an empty home taken for the root, "/.cache" would be reported as the tool caches of that
  // home.
  Excludes r("", {}, {}, {});
  EXPECT_EQ(r.check_dir("/.cache", {}), std::nullopt);
  EXPECT_TRUE(r.may_hold_repos("/.cache", "marked as a cache by CACHEDIR.TAG"));
  // An empty path and, in the next test, std::nullopt both mean that there is no home, and both
  // give false.
  EXPECT_FALSE(in_a_tools_place("/.cache", fs::path()));
}

TEST(HomeRulesTest, ToolsPlaces) {
  std::optional<fs::path> home = "/home/ann";
  struct Case {
    const char* path;
    bool tools;
  };
  // /home/annex/.cache starts with the text /home/ann but lies in another folder, so the
  // comparison has to go by whole path components. The home folder itself is not a tool's place.
  const std::vector<Case> cases{
      {"/home/ann/.config/x", true}, {"/home/ann/Library/Caches", true}, {"/home/ann/.cache", true},
      {"/home/ann/Documents", false}, {"/home/ann", false},               {"/home/annex/.cache", false},
      {"/Volumes/disk/.cache", false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_a_tools_place(c.path, home), c.tools) << c.path;
  EXPECT_FALSE(in_a_tools_place("/home/ann/.cache", std::nullopt));
}

}  // namespace
}  // namespace ferrolune::excludes
