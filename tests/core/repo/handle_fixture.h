// A backup in a local-folder store behind a FaultyStore, and handles on it
// from one or more state folders ("computers"), for the tests of what the
// handle does with snapshots and what it remembers of storage.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/hex.h"
#include "base/random.h"
#include "core/repo/repo.h"
#include "core/store/local.h"
#include "tests/support/faulty_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/key_copy.h"

namespace ferrolune::repo::testing {

namespace fs = std::filesystem;
using ferrolune::testing::FaultyStore;
using ferrolune::testing::Op;

using ferrolune::testing::copy_of;

struct HandleTest : ::testing::Test {
  HandleTest() {
    fs::create_directory(dir / "backup");
    repo = Repo::init(store, copy_of(keys), state, clock).value();
  }

  // This computer's handle again, after the state folder changed under it.
  void reopen() {
    repo.reset();
    repo = Repo::open_on(store, copy_of(keys), state, host_id(), clock).value();
  }
  // A second computer on the same backup, with a state folder of its own.
  Repo::Ref open_elsewhere(const fs::path& folder) {
    auto r = Repo::open_on(store, copy_of(keys), folder, std::string(32, 'b'), clock);
    EXPECT_TRUE(r) << r.error().full();
    return r ? *r : nullptr;
  }

  Snapshot make(uint64_t seq, std::string install = "") const {
    Snapshot s;
    s.id = random::new_name();
    s.seq = seq;
    s.time_unix = 1'700'000'000 + seq;
    s.host = "host";
    s.install = install.empty() ? repo->computer_id() : install;
    s.roots = {Root{"/home/anna", random::new_id(), std::nullopt}};
    s.tool = "ferrolune 0.1.0";
    return s;
  }
  // Puts a snapshot object straight into storage, as another computer would.
  void plant(const Snapshot& s, std::string name = "") {
    put(snapshot_key(name.empty() ? s.id : name), seal_snapshot(keys, s).value());
  }
  void put(std::string_view key, ByteView bytes) {
    control::Control control;
    ASSERT_TRUE(plain->put(key, bytes, pack::Tier::Meta, control));
  }
  bool stored(std::string_view key) { return plain->get(key).has_value(); }
  std::string note(std::string_view name) { return read_note(state, name, keys); }
  bool has_note(std::string_view name) { return fs::exists(state / name); }

  static std::vector<std::string> ids_of(const std::vector<Snapshot>& list) {
    std::vector<std::string> ids;
    for (const Snapshot& s : list) ids.push_back(s.id);
    return ids;
  }

  ferrolune::testing::TempDir dir;
  fs::path state = dir / "state";
  std::shared_ptr<store::Store> plain = store::local::open(dir / "backup", false);
  std::shared_ptr<FaultyStore> store = std::make_shared<FaultyStore>(plain);
  keys::Keys keys = keys::Keys::generate();
  platform::FakeClock clock{1'700'000'000};
  Repo::Ref repo;
};

}  // namespace ferrolune::repo::testing
