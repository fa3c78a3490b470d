/*
 * Exercises a store that keeps objects as files under a root folder, checking the disk as well as
 * what the calls return. A harness is handed to the shared store contract by a static
 * registration; the other tests work on temporary directories of their own. Puts are followed from
 * temporary file through rename to folder sync, and broken off by a pause, a blocked rename, a
 * size limit, missing permission or a kill. Changes to process-wide state, such as limits or user
 * ids, are made in a forked child, which answers by exit status or pipe. Sleepers on a fake clock
 * let a test act inside a running put.
 */
#include "core/store/local.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "base/error_kinds.h"
#include "tests/support/crash.h"
#include "tests/support/store_contract.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::store::local {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Plants a file behind the store's back, with its parent folders. The ASSERT macros need a void
// function and return from this helper only, so after a failure here the caller carries on with
// the failure recorded.
void make_file(const fs::path& p, uint64_t size) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: no blocks written
  ::close(fd);
}

class LocalHarness final : public testing::StoreHarness {
 public:
  // The members are initialised before this body runs, so the store is built while its root folder
  // does not exist yet. That works because constructing a store touches nothing on disk.
  LocalHarness() { fs::create_directory(root_); }
  std::shared_ptr<Store> store() override { return store_; }
  void plant(const std::string& key, uint64_t size) override { make_file(root_ / key, size); }
  bool refuses_short_ranges() const override { return true; }
  bool lists_sorted() const override { return true; }
  // The folder is never created, so the store is given a location that does not exist. The
  // expected texts carry its full path, which differs with each temporary directory.
  std::optional<Unreachable> unreachable() override {
    fs::path missing = dir_ / "unplugged";
    std::string gone = fmt::format("the backup location {} isn't available", missing.string());
    return Unreachable{std::make_shared<LocalStore>(missing), gone, gone,
                       fmt::format("listing {}", missing.string())};
  }
  std::shared_ptr<Store> discarding() override { return std::make_shared<LocalStore>(root_, true); }
  // Appends to the whole key, so "a.pack" gives "a.pack.tmp", where a put of that key would write
  // "a.tmp". Either name ends in .tmp, and that ending is what listings leave out.
  bool plant_interrupted(const std::string& key) override {
    make_file(root_ / (key + ".tmp"), 1000);
    return true;
  }

 private:
  // Keep this order: root_ is computed from dir_ and store_ from root_, and members are
  // initialised in the order they are declared. Destruction runs backwards, so the store goes
  // before the directory.
  TempDir dir_;
  fs::path root_ = dir_ / "backup";
  std::shared_ptr<Store> store_ = std::make_shared<LocalStore>(root_);
};

// Defined for the side effect of its initialiser, which registers the suite before the tests run.
// The factory builds a new harness at each call, so no two share a directory.
const bool registered = testing::register_store_contract(
    "LocalStore", [] { return std::make_unique<LocalHarness>(); });

// GoogleTest builds a new fixture for each test, so files, the store and a paused control never
// carry over from one test to another.
struct Fixture : ::testing::Test {
  Fixture() { fs::create_directory(root); }
  // Uses the fixture's own control, so a test that pauses that control stops these puts too.
  Result<void> put(std::string_view key, const Bytes& data) {
    return store.put(key, data, pack::Tier::Meta, control);
  }
  // Looks at one level only and hides nothing, so temporaries and subfolders show up. It sorts
  // because directory_iterator gives no fixed order, and the callers compare whole vectors.
  std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir;
  fs::path root = dir / "backup";
  LocalStore store{root};
  control::Control control;
};

using LocalStoreTest = Fixture;

TEST_F(LocalStoreTest, PutMakesFoldersAndLeavesNoTemporary) {
  ASSERT_TRUE(put("snapshots/abc", Bytes(10, 1)));
  EXPECT_EQ(entries(root), std::vector<std::string>{"snapshots"});
  EXPECT_EQ(entries(root / "snapshots"), std::vector<std::string>{"abc"});
}

// Lists a folder at every paced sleep, so a test sees what a put in
// progress has written there.
class ListingSleeper final : public platform::Sleeper {
 public:
  explicit ListingSleeper(platform::FakeClock& clock) : clock_(clock) {}
  // Advancing the fake clock lets the pacing see time go by without a real wait. The folder must
  // be set and must exist before the first sleep, because directory_iterator throws on a missing
  // path.
  void sleep(std::chrono::nanoseconds d) const override {
    clock_.advance(d);
    for (const auto& e : fs::directory_iterator(folder)) seen.insert(e.path().filename());
  }
  fs::path folder;
  // Mutable because the interface makes sleep const, yet each sleep has to add what it saw.
  mutable std::set<std::string> seen;

 private:
  platform::FakeClock& clock_;
};

// Every object is written through its temporary, and a put that fails
// removes it: a leftover would hold the disk's space until the next put of
// that very key, which may never come.
TEST_F(LocalStoreTest, TemporaryNamesAndFailedPuts) {
  struct Case {
    const char* key;
    const char* temporary;
  };
  // The temporary's name replaces the last extension, so "a.b.c" becomes "a.b.tmp" and
  // "snapshots/Y.taken-back" becomes "snapshots/Y.tmp". A leading dot does not start an extension,
  // so ".DS_Store" gains a suffix, and dots in a folder's name do not count.
  for (const Case& c : {Case{"config", "config.tmp"}, Case{"snapshots/X", "snapshots/X.tmp"},
                        Case{"snapshots/Y.taken-back", "snapshots/Y.tmp"},
                        Case{".DS_Store", ".DS_Store.tmp"}, Case{"a.b.c", "a.b.tmp"},
                        Case{"dir.d/name", "dir.d/name.tmp"}}) {
    platform::FakeClock clock;
    ListingSleeper sleeper(clock);
    sleeper.folder = (root / c.key).parent_path();
    control::Control paced(clock, sleeper);
    // The limit makes the 100,000-byte put sleep on its way. Without a sleep, `seen` would stay
    // empty and the check for the temporary's name would fail.
    paced.set_upload_limit(1'000'000);
    // The obstacle stops the put only at its last step, once all the data is in the temporary.
    // Making it also creates the parent folder, which the sleeper lists.
    fs::create_directories(root / c.key / "in-the-way");  // rename over a full folder fails
    auto r = store.put(c.key, Bytes(100'000, 7), pack::Tier::Meta, paced);
    ASSERT_FALSE(r) << c.key;
    ASSERT_NE(r.error().find<OsError>(), nullptr) << r.error().full();
    EXPECT_TRUE(sleeper.seen.contains(fs::path(c.temporary).filename())) << c.key;
    EXPECT_FALSE(fs::exists(root / c.temporary)) << c.key << ": the failed put left its temporary";

    // With the obstacle gone the same key must be storable: the earlier failure may leave nothing
    // that blocks it, and a successful put must leave no temporary either.
    fs::remove_all(root / c.key);
    ASSERT_TRUE(put(c.key, Bytes(5, 8))) << c.key;
    EXPECT_FALSE(fs::exists(root / c.temporary)) << c.key;
    EXPECT_EQ(store.get(c.key).value(), Bytes(5, 8));
  }
}

// A put that cannot write (a full disk, here the file size limit) removes
// what it wrote, and its failure says which file.
TEST_F(LocalStoreTest, WriteFailureRemovesTheTemporaryAndNamesIt) {
  // The limit is set in a child because it holds for the whole process, and a lowered hard limit
  // cannot be raised again without privilege. Each way to fail has its own exit status, which the
  // parent spells out.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The 1,000,000-byte object crosses this limit partway through. With SIGXFSZ ignored, the
    // write returns EFBIG; the signal's default action would end the child before it could check
    // anything.
    rlimit limit{200'000, 200'000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    auto r = put("packs/hot/ab/big.pack", Bytes(1'000'000, 3));
    if (r) _exit(3);
    const OsError* os = r.error().find<OsError>();
    if (!os || os->code != EFBIG) _exit(4);
    // The extension is replaced, so the error has to name big.tmp, the file being written, and not
    // big.pack, the object asked for.
    std::string temporary = (root / "packs/hot/ab/big.tmp").string();
    if (r.error().message().find(temporary) == std::string::npos) _exit(5);
    if (fs::exists(temporary)) _exit(6);
    // _exit skips destructors and exit handlers, so the child does not run the teardown of a
    // fixture that the parent is still using.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: no limit, 3: the put succeeded, 4: not EFBIG, 5: the path is not named, 6: the "
         "temporary was left";
  // The folder made for the failed put stays, now empty. If it were missing, the listing would
  // throw.
  EXPECT_EQ(entries(root / "packs/hot/ab"), std::vector<std::string>{});
}

// Temporaries that killed puts left are removed by the first put into their
// folder once they are old; a young one may be another process's put still
// running, and stays, as does anything that is not a plain file.
TEST(LocalStoreTemporaries, StaleOnesGoBeforeTheFirstPutIntoTheirFolder) {
  TempDir dir;
  fs::path folder = dir / "packs/hot/ab";
  // A folder whose name looks like a temporary, to show that the name alone does not get an entry
  // removed.
  fs::create_directories(folder / "folder.tmp");
  std::ofstream(folder / "stale.tmp") << "left by a killed put";
  std::ofstream(folder / "fresh.tmp") << "being written";
  std::ofstream(folder / "old-object") << "an object";
  std::ofstream(dir / "config.tmp") << "left in another folder";
  fs::create_symlink(dir / "config.tmp", folder / "link.tmp");
  auto two_days_ago = platform::system_clock().wall() - std::chrono::hours(48);
  // Holds the access time and then the modification time, as utimensat expects, both set 48 hours
  // back.
  timespec old[2] = {{std::chrono::system_clock::to_time_t(two_days_ago), 0},
                     {std::chrono::system_clock::to_time_t(two_days_ago), 0}};
  // fresh.tmp is left out and so keeps its current time. old-object is aged to show that age
  // without the .tmp ending removes nothing. AT_SYMLINK_NOFOLLOW dates the link itself and not the
  // file it points to.
  for (const char* name : {"stale.tmp", "old-object", "folder.tmp", "link.tmp"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "config.tmp").c_str(), old, 0), 0);

  LocalStore store(dir.path());
  control::Control control;
  ASSERT_TRUE(store.put("packs/hot/ab/new", Bytes(3, 1), pack::Tier::Hot, control));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename());
  // Of the aged entries only stale.tmp is gone: the others are an object, a folder and a link.
  EXPECT_EQ(left, (std::set<std::string>{"fresh.tmp", "old-object", "folder.tmp", "link.tmp", "new"}));
  EXPECT_TRUE(fs::exists(dir / "config.tmp")) << "no put went into the root yet";

  ASSERT_TRUE(store.put("config", Bytes(3, 1), pack::Tier::Meta, control));
  EXPECT_FALSE(fs::exists(dir / "config.tmp"));
}

// A rename, and a folder made for it, last only once the folder holding the
// new entry is synced; a put is not done before that.
TEST(LocalStoreDurability, SyncsEveryFolderThatChanged) {
  TempDir dir;
  std::vector<fs::path> synced;
  std::optional<Error> failure;
  // The third argument stands in for syncing a folder. It records each folder in call order and
  // can be made to fail by setting `failure`. Both captured variables are declared before the
  // store, so they outlive it.
  LocalStore store(dir.path(), false, [&](const fs::path& folder) -> Result<void> {
    synced.push_back(folder);
    if (failure) return fail(*failure);
    return {};
  });
  control::Control control;
  ASSERT_TRUE(store.put("packs/hot/ab/p1", Bytes(10), pack::Tier::Hot, control));
  // The three new folders are made lasting from the deepest up: packs/hot holds ab, packs holds
  // hot, and the root holds packs. The object's own folder comes last, because its entry exists
  // only after the rename.
  EXPECT_EQ(synced, (std::vector<fs::path>{dir / "packs/hot", dir / "packs", dir.path(),
                                           dir / "packs/hot/ab"}));
  synced.clear();
  ASSERT_TRUE(store.put("packs/hot/ab/p2", Bytes(10), pack::Tier::Hot, control));
  // No folder is new this time, so only the one that received the renamed file is synced.
  EXPECT_EQ(synced, std::vector<fs::path>{dir / "packs/hot/ab"});
  synced.clear();
  ASSERT_TRUE(store.put("config", Bytes(10), pack::Tier::Meta, control));
  EXPECT_EQ(synced, std::vector<fs::path>{dir.path()});

  // Folders made by a put that then fails are found in place by the next
  // one, which must not be the first to rely on them unsynced.
  synced.clear();
  // The pause stops the put after its folders are made but before its object is in place.
  control.pause();
  ASSERT_FALSE(store.put("index/ab/s1", Bytes(10), pack::Tier::Meta, control));
  control.resume();
  ASSERT_TRUE(store.put("index/ab/s2", Bytes(10), pack::Tier::Meta, control));
  // The list covers both puts, as it is not cleared between them. The parents index and the root
  // must appear although the second put created no folder.
  EXPECT_EQ(synced, (std::vector<fs::path>{dir / "index", dir.path(), dir / "index/ab"}));

  failure = Error::os(EIO, "fsync");
  auto r = store.put("config", Bytes(10), pack::Tier::Meta, control);
  ASSERT_FALSE(r) << "a put whose folder could not be synced is not reported done";
  EXPECT_EQ(os_code(r.error()), EIO);
}

TEST_F(LocalStoreTest, FailureTexts) {
  ASSERT_TRUE(put("packs/hot/00/p", Bytes(100, 1)));
  // One byte over the limit of 134,217,728. The file is sparse, so it costs almost no disk space.
  make_file(root / "big", kMaxObject + 1);
  struct Case {
    Result<Bytes> got;
    uint16_t status;  // 0: no refusal
    std::string text;
  };
  // The reads run while this list is built. Bytes 91 to 100 of a 100-byte object reach one byte
  // past its end, hence 416. The oversized range on "absent" reports the length and not a 404, so
  // the length is judged before a missing file matters.
  for (const Case& c : {
           Case{store.get("index/nothing"), 404, "reading index/nothing: No such file or directory"},
           Case{store.get_range("packs/hot/00/p", 91, 10), 416,
                "reading packs/hot/00/p: past the end of the object"},
           Case{store.get_range("packs/hot/00/p", 0, kMaxObject + 1), 0,
                "reading packs/hot/00/p: 134217729 bytes is more than any object holds"},
           Case{store.get_range("absent", 0, kMaxObject + 1), 0,
                "reading absent: 134217729 bytes is more than any object holds"},
           Case{store.get("big"), 0, "reading big: it's bigger than anything Ferrolune writes"},
           Case{store.get("packs"), 0,
                fmt::format("reading packs: read {}: Is a directory (os error 21)",
                            (root / "packs").string())},
       }) {
    ASSERT_FALSE(c.got) << c.text;
    EXPECT_EQ(c.got.error().full(), c.text);
    const Refused* refused = find_refused(c.got.error());
    // Zero stands for an error with no refusal in it, which lets one comparison cover both kinds
    // of case.
    EXPECT_EQ(refused ? refused->status : 0, c.status) << c.text;
  }
}

// Keys name files below the root; none may reach outside it.
TEST_F(LocalStoreTest, KeysStayBelowTheRoot) {
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "secret") << "keep";
  EXPECT_EQ(put("/", Bytes(1)).error().full(), "key has a parent");
  EXPECT_EQ(put("", Bytes(1)).error().full(), "key has a parent");
  // Joining an absolute path to the root with the filesystem library's / operator drops the root
  // entirely, so such a key needs refusing just as ".." does.
  std::string absolute = (dir / "outside" / "secret").string();
  for (const std::string& key : {std::string("../outside/secret"), std::string("a/../../outside/secret"),
                                 absolute}) {
    EXPECT_FALSE(put(key, Bytes(1, 9))) << key;
    EXPECT_FALSE(store.get(key)) << key;
    EXPECT_FALSE(store.remove(key)) << key;
  }
  EXPECT_TRUE(fs::exists(dir / "outside" / "secret"));
  // The file still holds the four bytes of "keep"; a put that got through would have left one.
  EXPECT_EQ(fs::file_size(dir / "outside" / "secret"), 4u);
  EXPECT_TRUE(put("a..b/c..", Bytes(1))) << "dots inside a name are fine";
}

// A paused put removes its temporary; only one of zero bytes, which never
// reaches the pause check, goes through.
TEST_F(LocalStoreTest, PausedPuts) {
  control.pause();
  auto r = put("leases/full", Bytes(100'000, 1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<control::Stopped>());
  // The folder was already made when the pause stopped the put, and it stays behind empty.
  EXPECT_EQ(entries(root / "leases"), std::vector<std::string>{});
  EXPECT_TRUE(put("leases/empty", {}));
  EXPECT_EQ(store.get("leases/empty").value(), Bytes{});
}

TEST_F(LocalStoreTest, ListingWhatTheFolderHolds) {
  std::ofstream(root / ".DS_Store") << "x";
  fs::create_directories(root / "snapshots.tmp" / "inside");
  std::ofstream(root / "snapshots.tmp" / "inside" / "f") << "x";
  fs::create_directories(root / "real");
  std::ofstream(root / "real" / "f") << "abc";
  fs::create_directory_symlink(root / "real", root / "link");
  // The byte 0xFF is never valid in UTF-8, so the listed key carries the replacement character
  // U+FFFD (EF BF BD) in its place.
  std::ofstream(root / "bad\xff" "name") << "x";
  make_file(root / "old", 3);
  // Two seconds before 1970 plus half a second forward, so 1.5 seconds before the epoch.
  timespec before_1970[2] = {{-2, 500'000'000}, {-2, 500'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "old").c_str(), before_1970, 0), 0);
  timespec later[2] = {{1'234'567'890, 900'000'000}, {1'234'567'890, 900'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "real" / "f").c_str(), later, 0), 0);

  auto all = store.list("").value();
  std::vector<std::string> keys;
  for (const auto& o : all) keys.push_back(o.key);
  // Keys come back sorted, which the checks on all[3] and all[4] below rely on: they are "old" and
  // "real/f".
  EXPECT_EQ(keys, (std::vector<std::string>{".DS_Store", "bad\xEF\xBF\xBDname", "link", "old", "real/f"}))
      << "a link to a folder is an object, never entered; names ending .tmp are never shown";
  EXPECT_EQ(all[3].modified, std::nullopt) << "before 1970";
  EXPECT_EQ(all[4].modified, 1'234'567'890) << "fractions dropped";
  EXPECT_EQ(all[4].size, 3u);
}

// Listing snapshots must not walk every pack: folders that cannot hold keys
// with the prefix are never opened (inotify sees every opening).
TEST_F(LocalStoreTest, ListingEntersOnlyFoldersThatCanMatch) {
  for (const char* key : {"packs/hot/ab/p", "packs/meta/cd/p", "snapshots/s"}) {
    ASSERT_TRUE(put(key, Bytes(1)));
  }
  // The watches are set after the puts, so only the listing's openings are recorded. Non-blocking
  // mode lets the read loop end once the queue is empty.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  int hot = ::inotify_add_watch(fd, (root / "packs/hot").c_str(), IN_OPEN);
  int meta = ::inotify_add_watch(fd, (root / "packs/meta").c_str(), IN_OPEN);
  int snapshots = ::inotify_add_watch(fd, (root / "snapshots").c_str(), IN_OPEN);
  ASSERT_TRUE(hot >= 0 && meta >= 0 && snapshots >= 0);

  // The prefix stops in the middle of a name: "hot" can still match it, while "meta" and
  // "snapshots" cannot.
  auto listed = store.list("packs/ho").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].key, "packs/hot/ab/p");

  std::set<int> opened;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    // Events vary in length: each is a fixed header followed by `len` bytes of name, so the step
    // has to add both.
    for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
      opened.insert(reinterpret_cast<inotify_event*>(p)->wd);
    }
  }
  ::close(fd);
  EXPECT_EQ(opened, std::set<int>{hot});
}

// A backup folder this user may not write to is named as such, whatever
// file or folder inside it the write was at: not a temporary's "Permission
// denied", nor a drive that "isn't available". The writes run in a child
// that gives up root, which no permission keeps out.
TEST_F(LocalStoreTest, AFolderThatCantBeWrittenIsNamed) {
  ASSERT_TRUE(put("index/a", Bytes(1)));
  // Mode 0755 on the way down lets another user enter and read these folders but not write in
  // them, whatever umask they were made under.
  for (const fs::path& p : {dir.path(), root, root / "index"}) {
    fs::permissions(p, static_cast<fs::perms>(0755));
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    // The group goes first, because a process that has given up root may no longer change it.
    // Without the privilege to switch ids the child exits with 2.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(2);
    std::string texts;
    // Four places where the refusal can arise: the root itself, a chain of new folders, an
    // existing subfolder, and a removal. All of them must name the root.
    for (Result<void> r : {put("config", Bytes(1)), put("packs/hot/ab/p", Bytes(1)),
                           put("index/b", Bytes(1)), store.remove("index/a")}) {
      // Typed, so that the person is told it in words.
      const bool typed = !r && r.error().has<FolderUnwritable>();
      texts += (r ? std::string("stored") : r.error().full()) + (typed ? "" : " (untyped)") + "\n";
    }
    if (::write(out[1], texts.data(), texts.size()) != static_cast<ssize_t>(texts.size())) _exit(3);
    _exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buffer[4096];
  // Reading ends when the last write end closes, which is why the parent closed its own copy
  // first. Draining the pipe before waitpid also means the child cannot hang on a full one.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string line =
      "the backup location " + root.string() + " can't be written: Permission denied (os error 13)\n";
  EXPECT_EQ(got, line + line + line + line);
  EXPECT_TRUE(fs::exists(root / "index/a"));
}

TEST_F(LocalStoreTest, RemoveKeepsTheSystemsError) {
  fs::create_directories(root / "index" / "folder");
  auto r = store.remove("index/folder");
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().find<OsError>(), nullptr);
  // On Linux, unlinking a folder fails with EISDIR, and that code has to come through unchanged.
  EXPECT_EQ(os_code(r.error()), EISDIR);
  ASSERT_TRUE(put("index/a", Bytes(1)));
  ASSERT_TRUE(store.remove("index/a"));
  EXPECT_TRUE(fs::exists(root / "index")) << "emptied folders stay";
}

TEST(LocalStoreOpen, TakesTheRootAsGivenAndTouchesNothing) {
  auto s = open("relative/backup", true);
  auto* local = dynamic_cast<LocalStore*>(s.get());
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->root(), fs::path("relative/backup"));
  EXPECT_TRUE(local->discard_data());
  EXPECT_FALSE(fs::exists("relative"));
  // Ready although the root folder does not exist: opening and asking neither create nor require
  // it.
  EXPECT_EQ(s->ready_to_write().value(), true);
  EXPECT_EQ(s->clock_offset(), std::nullopt);
}

// Pauses the writing process for good at its nth paced sleep, after telling
// the test through a pipe that it is in the middle of a put.
class FreezingSleeper final : public platform::Sleeper {
 public:
  FreezingSleeper(platform::FakeClock& clock, int fd, uint64_t nth) : clock_(clock), fd_(fd), nth_(nth) {}
  void sleep(std::chrono::nanoseconds d) const override {
    clock_.advance(d);
    // With nth_ at 3, the first two sleeps return and the third goes on to report and freeze.
    if (++count_ < nth_) return;
    testing::send_report(fd_, 'x');
    // pause returns after a signal has been handled, so the loop is what keeps the process frozen.
    for (;;) ::pause();
  }

 private:
  platform::FakeClock& clock_;
  int fd_;
  uint64_t nth_;
  mutable uint64_t count_ = 0;
};

Bytes object_bytes(int i, int version, size_t size) {
  Bytes b(size);
  // Versions differ by 13 at each position, so no byte of one matches the other: object 0 starts
  // with 13 in version 1 and 26 in version 2. The period of 251 does not divide a power-of-two
  // block, so shifted blocks would show.
  for (size_t j = 0; j < size; ++j) b[j] = static_cast<uint8_t>(i * 7 + version * 13 + j % 251);
  return b;
}

// Takes one digit only. Keys for 0 to 4 sort in numeric order, which the comparison with the
// listing depends on.
std::string crash_key(int i) { return fmt::format("packs/hot/0{}/obj", i); }

// Stores five whole objects, then freezes while overwriting the first. Exit status 2 means a setup
// put failed, and 3 that the last put ended without freezing.
[[noreturn]] void write_then_freeze(const fs::path& root, int fd) {
  LocalStore s(root);
  control::Control plain;
  for (int i = 0; i < 5; ++i) {
    if (!s.put(crash_key(i), object_bytes(i, 1, 300'000), pack::Tier::Hot, plain)) _exit(2);
  }
  platform::FakeClock clock;
  FreezingSleeper sleeper(clock, fd, 3);
  control::Control slow(clock, sleeper);
  slow.set_upload_limit(1'000'000);
  (void)s.put(crash_key(0), object_bytes(0, 2, 1 << 20), pack::Tier::Hot, slow);
  _exit(3);
}

TEST(LocalStoreCrash, KilledMidPutLeavesOnlyWholeObjects) {
  TempDir dir;
  fs::path root = dir / "backup";
  fs::create_directory(root);
  testing::CrashChild writer([&](int report) { write_then_freeze(root, report); });
  const bool frozen = writer.report<char>().has_value();
  // The report is awaited before the kill, so the writer is known to be inside its put. Both
  // results are taken before the first ASSERT, which could otherwise return with the writer still
  // frozen.
  const testing::Ending ending = writer.kill_after();
  ASSERT_TRUE(frozen) << "the writer ended before its last put: " << ending;
  ASSERT_TRUE(ending.killed()) << ending;

  auto temporary = root / "packs/hot/00/obj.tmp";
  ASSERT_TRUE(fs::exists(temporary)) << "the kill came in the middle of a put";
  EXPECT_GT(fs::file_size(temporary), 0u);
  // A size strictly between zero and the full 1 MiB shows that the kill cut the data itself.
  EXPECT_LT(fs::file_size(temporary), 1u << 20);

  LocalStore store(root);
  auto listed = store.list("").value();
  // The leftover obj.tmp is not listed, so the count stays at five.
  ASSERT_EQ(listed.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(listed[i].key, crash_key(i));
    // Object 0 must still hold version 1: its replacement never reached the rename.
    EXPECT_EQ(store.get(crash_key(i)).value(), object_bytes(i, 1, 300'000)) << crash_key(i);
  }
}

}  // namespace
}  // namespace ferrolune::store::local
