// Folders past the watch limit, met as a throwaway user with the real agent
// held to a few inotify watches in a user namespace of its own (the kernel
// counts watches per namespace, so no other test's limit moves): an edit in
// a folder that got no watch is saved within minutes with no one asking,
// and status and doctor say how many folders are watched, how changes in
// the others are found and how to raise the limit. The same with no inotify
// instance left for the agent at all, until there is one again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "tests/e2e/running_agent.h"
#include "tests/support/watch_limit.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kWatchLimit = 30;
constexpr int kLimitedFolders = 40;
constexpr int kNoNamespace = 77;

// The note for an agent watching `watched` folders at kWatchLimit.
std::string note_for(uint64_t watched) {
  return "Ferrolune watches " + std::to_string(watched) +
         " of your folders for changes, as many as Linux allows (30 for all your programs "
         "together); changes in the others are found by looking through all your files every 3 "
         "minutes. To have every folder watched, put the line `fs.inotify.max_user_watches = "
         "524288` in a file in /etc/sysctl.d (such as /etc/sysctl.d/90-ferrolune.conf) and run "
         "`sudo sysctl --system`.";
}

class WatchLimit : public AgentOverDocuments {
 protected:
  void SetUp() override {
    AgentOverDocuments::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (int i = 0; i < kLimitedFolders; ++i) {
      fs::create_directories(folder(i));
      std::ofstream(folder(i) / "note.txt") << "first";
    }
    give_home_to(*user_);
  }
  fs::path folder(int i) const { return docs() / ("f" + std::to_string(i)); }

  // `ferrolune daemon` as the user, held to kWatchLimit watches (or to what
  // `limit` sets, in the child before the agent starts).
  std::unique_ptr<Terminal> start_limited(
      const std::function<bool()>& limit = [] { return within_watch_limit(kWatchLimit); }) {
    const std::string binary = binary_for(*user_).string();
    return std::make_unique<Terminal>(*user_, [&binary, &limit]() -> int {
      if (!limit()) return kNoNamespace;
      char* const argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("daemon"),
                            nullptr};
      ::execv(argv[0], argv);
      return 127;
    });
  }

  // The inodes of every folder the process holds an inotify watch on, as
  // its descriptors' fdinfo lists them ("inotify wd:3 ino:1a2b sdev:...").
  static std::set<ino_t> watched_inodes(pid_t pid) {
    std::set<ino_t> out;
    const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fdinfo";
    const std::regex watch(R"(^inotify wd:[0-9a-f]+ ino:([0-9a-f]+) )");
    for (const auto& entry : fs::directory_iterator(fds)) {
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, watch)) out.insert(std::stoull(m[1], nullptr, 16));
      }
    }
    return out;
  }
  std::optional<fs::path> a_folder_without_a_watch(pid_t pid) const {
    const std::set<ino_t> watched = watched_inodes(pid);
    for (int i = 0; i < kLimitedFolders; ++i) {
      struct stat st {};
      if (::stat(folder(i).c_str(), &st) == 0 && !watched.contains(st.st_ino)) return folder(i);
    }
    return std::nullopt;
  }
};

TEST_F(WatchLimit, AnEditPastTheLimitIsSavedWithinMinutesAndStatusAndDoctorSayWhy) {
  std::unique_ptr<Terminal> agent = start_limited();
  if (!answers()) {
    const int ended = agent->finish();
    if (ended == kNoNamespace) GTEST_SKIP() << "no user namespace with a lower watch limit here";
    FAIL() << "the agent ended with " << ended << ": " << agent->screen() << log();
  }
  ASSERT_TRUE(idle()) << log();
  const std::optional<fs::path> unwatched = a_folder_without_a_watch(agent->pid());
  ASSERT_TRUE(unwatched) << "every folder got a watch";

  // No event comes from that folder: only a look through everything finds
  // the edit, and one comes within minutes by itself.
  const uint64_t before = seq_of(*status());
  std::ofstream(*unwatched / "note.txt", std::ios::trunc) << "second";
  ASSERT_TRUE(saved_past(before, 420s)) << *status() << log();

  // The status says so, and what it means; the JSON gives the figures.
  const json::Value s = *status();
  const json::Value watch = s.value("watch", json::Value());
  ASSERT_TRUE(watch.is_object()) << s;
  EXPECT_EQ(watch.value("limit", json::Value()), json::Value(kWatchLimit)) << watch;
  EXPECT_EQ(watch.value("unwatched", json::Value()), json::Value(true)) << watch;
  const uint64_t watched = watch.value("watched", uint64_t{0});
  EXPECT_GT(watched, 0u) << watch;
  EXPECT_LE(watched, kWatchLimit) << watch;
  EXPECT_EQ(text_at(watch, "note"), note_for(watched)) << watch;
  const RunResult shown = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(shown.status, 0) << shown.err;
  // Its own figure: a pass since may have made a folder that got no watch.
  EXPECT_TRUE(std::regex_search(shown.out, std::regex(R"(\nFerrolune watches \d+ of your folders )"
                                                       R"(for changes, as many as Linux allows)")))
      << shown.out;
  EXPECT_NE(shown.out.find(note_for(watched).substr(note_for(watched).find(" (30 ")) + "\n"),
            std::string::npos)
      << shown.out;
  // Nothing there reads as all being well.
  EXPECT_EQ(shown.out.find("nothing needs doing"), std::string::npos) << shown.out;

  fs::create_directories(home() / "Reports");
  give_home_to(*user_);
  const RunResult doctor =
      run_with_input(*user_, {"doctor", "--to", (home() / "Reports").string()}, "");
  EXPECT_EQ(doctor.status, 0) << doctor.err;
  // The agent's figures may have moved since: the report's own folder is
  // among those it watches or not.
  EXPECT_TRUE(std::regex_search(
      doctor.out, std::regex(R"(\n!!  Watching for changes: Ferrolune watches \d+ of your )"
                             R"(folders for changes, as many as Linux allows \(30 )")))
      << doctor.out;
  stop(*agent);
  EXPECT_EQ(restored(*unwatched / "note.txt"), "second");
}

// Other programs hold every inotify instance the agent could have (here its
// namespace allows none): no folder is watched, yet an edit is saved
// within minutes with no one asking; status and doctor say why and how to
// raise that limit. Once instances come free, the next turn makes a
// watcher.
TEST_F(WatchLimit, WithNoInotifyInstanceLeftAnEditIsSavedWithinMinutesAndStatusAndDoctorSayWhy) {
  std::unique_ptr<Terminal> agent = start_limited([] { return within_instance_limit(0); });
  if (!answers()) {
    const int ended = agent->finish();
    if (ended == kNoNamespace) GTEST_SKIP() << "no user namespace with a lower instance limit here";
    FAIL() << "the agent ended with " << ended << ": " << agent->screen() << log();
  }
  ASSERT_TRUE(idle()) << log();

  const uint64_t before = seq_of(*status());
  std::ofstream(folder(3) / "note.txt", std::ios::trunc) << "second";
  ASSERT_TRUE(saved_past(before, 420s)) << *status() << log();

  const std::string note =
      "Ferrolune can't watch any of your folders for changes: Linux gave it no inotify instance, "
      "as it does once your programs use all it allows (0 for all your programs together); "
      "changes are found by looking through all your files every 3 minutes. To have every folder "
      "watched, put the line `fs.inotify.max_user_instances = 1024` in a file in /etc/sysctl.d "
      "(such as /etc/sysctl.d/90-ferrolune.conf) and run `sudo sysctl --system`.";
  const json::Value s = *status();
  const json::Value watch = s.value("watch", json::Value());
  ASSERT_TRUE(watch.is_object()) << s;
  EXPECT_EQ(watch.value("unwatched", json::Value()), json::Value(true)) << watch;
  EXPECT_EQ(watch.value("watched", json::Value()), json::Value(0)) << watch;
  EXPECT_EQ(text_at(watch, "note"), note) << watch;
  const RunResult shown = run_with_input(*user_, {"status"}, "");
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("\n" + note + "\n"), std::string::npos) << shown.out;

  fs::create_directories(home() / "Reports");
  give_home_to(*user_);
  const RunResult doctor =
      run_with_input(*user_, {"doctor", "--to", (home() / "Reports").string()}, "");
  EXPECT_EQ(doctor.status, 0) << doctor.err;
  EXPECT_NE(doctor.out.find("\n!!  Watching for changes: " + note + "\n"), std::string::npos)
      << doctor.out;

  ASSERT_TRUE(set_instance_limit_of(agent->pid(), 128));
  ASSERT_EQ(run_with_input(*user_, {"backup-now"}, "").status, 0);
  EXPECT_TRUE(status_until([](const json::Value& now) {
    const json::Value w = now.value("watch", json::Value());
    return w.is_object() && w.value("unwatched", json::Value()) == json::Value(false);
  }, 60s)) << *status() << log();
  stop(*agent);
  EXPECT_EQ(restored(folder(3) / "note.txt"), "second");
}

}  // namespace
}  // namespace ferrolune::testing
