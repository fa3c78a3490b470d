// The agent's history lookups on a real local-folder backup: which
// snapshots a search and a versions lookup read, the point in time, the
// cancel test, the other computers they name, and the recent activity.
#include "agent/shared/search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "core/repo/notes.h"
#include "tests/core/restore/saved_tree.h"
#include "tests/support/key_copy.h"

namespace ferrolune::daemon {
namespace {
using restore::testing::SavedBackup;

const Cancel kGoOn = [] { return false; };
const std::string kBob(32, 'b');

std::vector<std::string> paths(const history::Found& found) {
  std::vector<std::string> out;
  for (const history::Hit& hit : found.hits) out.push_back(hit.path);
  return out;
}

class Lookups : public SavedBackup {
 protected:
  // A snapshot with one root "/r" holding `nodes`.
  repo::Snapshot at_r(std::vector<tree::Node> nodes, std::string install = "",
                      std::string host = "host", uint64_t time = 0) {
    return save_roots({{"/r", put_tree(std::move(nodes)), std::nullopt}}, std::move(install),
                      std::move(host), time);
  }
};

TEST_F(Lookups, SearchReadsOwnSnapshotsAndNamesTheOthers) {
  repo::Snapshot mine = at_r({file_node("letter.txt", "mine")});
  repo::Snapshot bobs = at_r({file_node("letter.txt", "bob's"), file_node("bob-only.txt", "b")},
                             kBob, "bob");

  history::Found own = search(*repo, "letter", std::nullopt, std::nullopt, kGoOn).value();
  EXPECT_EQ(paths(own), std::vector<std::string>{"/r/letter.txt"});
  EXPECT_EQ(own.hits.at(0).seq, mine.seq);
  EXPECT_EQ(own.others, (std::vector<history::OtherComputer>{{"bob", std::to_string(bobs.seq)}}));
  // What only the other computer saved is not looked through.
  history::Found none = search(*repo, "bob-only", std::nullopt, std::nullopt, kGoOn).value();
  EXPECT_TRUE(none.hits.empty());
  EXPECT_EQ(none.others.size(), 1u);

  // A point in time reads that snapshot alone, whoever saved it.
  history::Found then = search(*repo, "bob-only", restore::At{bobs.seq, std::nullopt},
                               std::nullopt, kGoOn).value();
  EXPECT_EQ(paths(then), std::vector<std::string>{"/r/bob-only.txt"});
  EXPECT_TRUE(then.others.empty());
}

TEST_F(Lookups, SearchReadsThisComputersSnapshotsNewestFirst) {
  // A real folder, so that a name still on disk reads as left rather than
  // deleted.
  const std::filesystem::path home = dir / "home";
  std::filesystem::create_directories(home);
  for (const char* name : {"kept.txt", "new.txt"}) std::ofstream(home / name) << "x";
  auto at_home = [&](std::vector<tree::Node> nodes) {
    return save_roots({{home.string(), put_tree(std::move(nodes)), std::nullopt}});
  };
  repo::Snapshot first = at_home({file_node("kept.txt", "v1"), file_node("gone.txt", "g")});
  repo::Snapshot latest = at_home({file_node("kept.txt", "v2"), file_node("new.txt", "n")});

  struct Case {
    std::string query;
    uint64_t seq;
    bool deleted;
    bool left;
  };
  const Case cases[] = {
      {"kept.txt", latest.seq, false, false},  // named by the newest snapshot holding it
      {"new.txt", latest.seq, false, false},   // saved since the first: current
      {"gone.txt", first.seq, true, false},    // deleted since: not current
  };
  for (const Case& c : cases) {
    history::Found found = search(*repo, c.query, std::nullopt, std::nullopt, kGoOn).value();
    ASSERT_EQ(found.hits.size(), 1u) << c.query;
    const history::Hit& hit = found.hits[0];
    EXPECT_EQ(hit.seq, c.seq) << c.query;
    EXPECT_EQ(hit.deleted, c.deleted) << c.query;
    EXPECT_EQ(hit.left, c.left) << c.query;
  }
}

TEST_F(Lookups, SearchLimitAndFailures) {
  repo::Snapshot s = at_r({file_node("a1", "1"), file_node("a2", "2"), file_node("a3", "3")});
  history::Found two = search(*repo, "a", std::nullopt, 2, kGoOn).value();
  EXPECT_EQ(two.hits.size(), 2u);
  EXPECT_EQ(two.total, 3u);

  struct Case {
    std::string name;
    std::optional<restore::At> at;
    Cancel cancel;
    std::string error;
  };
  const std::string other_prefix = s.id[0] == 'f' ? "0" : "f";
  const Case cases[] = {
      {"no snapshot has the number", restore::At{s.seq + 7, std::nullopt}, kGoOn,
       fmt::format("no snapshot {}", s.seq + 7)},
      {"the number but not the id", restore::At{s.seq, other_prefix}, kGoOn,
       fmt::format("no snapshot {}/{}", s.seq, other_prefix)},
      {"the client hung up", std::nullopt, [] { return true; }, "the search was cancelled"},
      {"hung up at a point in time", restore::At{s.seq, std::nullopt}, [] { return true; },
       "the search was cancelled"},
  };
  for (const Case& c : cases) {
    auto r = search(*repo, "a", c.at, std::nullopt, c.cancel);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST_F(Lookups, VersionsOfOneFileOverThisComputersSnapshotsOnly) {
  constexpr uint64_t kWeek = 604'800, kStart = 1'700'000'000;
  tree::Node first = file_node("f", "first", 10);
  tree::Node second = file_node("f", "second draft", 20);
  at_r({first}, "", "host", kStart);
  repo::Snapshot bobs = at_r({file_node("f", "bob's", 30)}, kBob, "bob", kStart + kWeek);
  repo::Snapshot latest = at_r({second}, "", "host", kStart + 3 * kWeek);

  history::FileHistory h = versions_of(*repo, retention::Retention::standard(false), "/r/f").value();
  ASSERT_EQ(h.versions.size(), 2u);
  EXPECT_EQ(h.versions[0].size, 5u);
  EXPECT_TRUE(h.versions[0].purge_on.has_value());  // long past a year: due to go
  EXPECT_EQ(h.versions[1].seq, latest.seq);
  EXPECT_TRUE(h.versions[1].current);
  EXPECT_EQ(h.others, (std::vector<history::OtherComputer>{{"bob", std::to_string(bobs.seq)}}));
  EXPECT_FALSE(h.deleted || h.left || h.away);

  // Kept for ever: alone in its week, the first version stays for good.
  history::FileHistory forever =
      versions_of(*repo, retention::Retention::standard(true), "/r/f").value();
  ASSERT_EQ(forever.versions.size(), 2u);
  EXPECT_EQ(forever.versions[0].purge_on, std::nullopt);

  // Gone from the newest snapshot: deleted (nothing is at /r here).
  at_r({});
  history::FileHistory gone = versions_of(*repo, retention::Retention::standard(false), "/r/f").value();
  EXPECT_TRUE(gone.deleted);
  EXPECT_FALSE(gone.versions.back().current);
}

// After a recovery took bob over, bob's snapshots up to then are this
// computer's past; what bob saves afterwards is bob's. How long the past
// is kept is judged as a prune judges it, over bob's later snapshots too.
TEST_F(Lookups, VersionsOfAComputerTakenOverStopAtTheTakeOver) {
  const uint64_t hour = std::time(nullptr) / 3600 * 3600 - 2 * 86'400;
  const uint64_t taken = hour + 10;
  ASSERT_TRUE(repo::write_former_computers(state, keys, {{kBob, taken}}));
  repo.reset();
  repo = repo::Repo::open(store, ferrolune::testing::copy_of(keys), state).value();
  repo::Snapshot bobs_then = at_r({file_node("f", "bob's", 10)}, kBob, "bob", hour);
  repo::Snapshot mine = at_r({file_node("f", "mine", 20)}, "", "host", hour + 20);
  repo::Snapshot bobs_later = at_r({file_node("f", "bob's, later", 30)}, kBob, "bob", hour + 30);

  history::FileHistory h = versions_of(*repo, retention::Retention::standard(false), "/r/f").value();
  ASSERT_EQ(h.versions.size(), 2u);
  EXPECT_EQ(h.versions[0].seq, bobs_then.seq);
  EXPECT_EQ(h.versions[1].seq, mine.seq);
  EXPECT_TRUE(h.versions[1].current);
  // Bob's later snapshot of the same hour takes the place of the one before.
  ASSERT_TRUE(h.versions[0].purge_on.has_value());
  EXPECT_LE(*h.versions[0].purge_on, static_cast<uint64_t>(std::time(nullptr)) + 3600);
  EXPECT_EQ(h.others,
            (std::vector<history::OtherComputer>{{"bob", std::to_string(bobs_later.seq)}}));

  history::Found found = search(*repo, "f", std::nullopt, std::nullopt, kGoOn).value();
  ASSERT_EQ(found.hits.size(), 1u);
  EXPECT_EQ(found.hits[0].seq, mine.seq);
  EXPECT_EQ(found.others, h.others);
}

TEST(RecentActivity, TheLastDaysUpToTheLimitNewestFirst) {
  ferrolune::testing::TempDir home;
  const auto folder = config::app_support_dir(home.path()).value();
  std::filesystem::create_directories(folder);
  keys::Keys keys = keys::Keys::generate();
  platform::FakeClock clock(1'800'000'000);
  auto entry = [&](uint64_t days_ago, std::string note) {
    activity::Entry e = activity::upkeep(std::move(note), clock);
    e.time -= days_ago * activity::kDaySeconds;
    ASSERT_TRUE(activity::add(folder, keys, e));
  };
  entry(20, "older");
  entry(5, "newer");
  entry(0, "today");

  auto notes = [](const std::vector<activity::Entry>& list) {
    std::vector<std::string> out;
    for (const activity::Entry& e : list) out.push_back(e.note.value_or(""));
    return out;
  };
  EXPECT_EQ(notes(recent_activity(keys, 30, 200, home.path(), clock)),
            (std::vector<std::string>{"today", "newer", "older"}));
  EXPECT_EQ(notes(recent_activity(keys, 10, 200, home.path(), clock)),
            (std::vector<std::string>{"today", "newer"}));
  EXPECT_EQ(notes(recent_activity(keys, 30, 1, home.path(), clock)),
            std::vector<std::string>{"today"});
  EXPECT_TRUE(recent_activity(keys, 30, 200, std::nullopt, clock).empty());
}

}  // namespace
}  // namespace ferrolune::daemon
