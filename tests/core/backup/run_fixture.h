// A pass's shared state over a real handle on a local-folder store behind a
// FaultyStore, with the uploaders' channel in the test's hands: tests add
// blobs and read what reaches the channel, or run uploader threads on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "base/random.h"
#include "core/backup/run.h"
#include "core/store/local.h"
#include "tests/core/repo/handle_fixture.h"
#include "tests/support/faulty_store.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::backup::testing {

namespace fs = std::filesystem;
using ferrolune::testing::FaultyStore;
using ferrolune::testing::Op;

inline constexpr uint64_t kStartNs = 1'700'000'000ull * 1'000'000'000ull;

struct RunFixture : ::testing::Test {
  RunFixture() {
    fs::create_directory(dir / "backup");
    repo = repo::Repo::init(store, repo::testing::copy_of(keys), dir / "state", clock).value();
  }
  ~RunFixture() override {
    if (!threads.empty()) stop_uploaders();
    receiving.reset();
    sending.reset();
    run.reset();
  }

  // A fresh state with a fresh channel of one message.
  backup::Run& start(RunSetup setup = {}) {
    run.reset();
    auto [tx, rx] = Uploads::make(1);
    receiving = std::move(rx);
    sending = tx;
    setup.start_ns = setup.start_ns ? setup.start_ns : kStartNs;
    setup.sleeper = &retry_sleeper;
    run = std::make_unique<backup::Run>(*repo, config, control, progress, std::move(tx), std::move(setup));
    return *run;
  }
  // The pack waiting in the channel, if any.
  std::optional<pack::FinishedPack> waiting() {
    std::optional<Upload> m = receiving.receive_for(std::chrono::milliseconds(0));
    if (!m || !*m) return std::nullopt;
    return std::move(**m);
  }
  // Runs `n` uploader threads on the channel; `stop` sends them the stop
  // message and waits for them.
  void start_uploaders(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      threads.emplace_back([this, rx = receiving] { uploader(rx, *run); });
    }
    receiving.reset();
  }
  void send(pack::FinishedPack p) { ASSERT_TRUE(sending.send(std::move(p))); }
  void stop_uploaders() {
    for (size_t i = 0; i < threads.size(); ++i) (void)sending.send(std::nullopt);
    for (std::thread& t : threads) t.join();
    threads.clear();
  }

  // A pack of `entries` made-up blobs: the uploaders only put its bytes and
  // record its entries.
  static pack::FinishedPack fake_pack(pack::Tier tier, size_t entries = 1) {
    pack::FinishedPack p;
    p.bytes = Bytes(100, 7);
    p.id = random::new_id();
    p.tier = tier;
    for (size_t i = 0; i < entries; ++i) {
      p.entries.push_back({random::new_id(), pack::BlobKind::Data, uint32_t(21 + i), 17});
    }
    return p;
  }
  size_t stored_under(std::string_view prefix) { return plain->list(prefix).value().size(); }

  ferrolune::testing::TempDir dir;
  platform::FakeClock clock{1'700'000'000};
  platform::FakeClock store_clock{0};
  platform::FakeSleeper store_sleeper{store_clock};
  platform::FakeClock retry_clock{0};
  platform::FakeSleeper retry_sleeper{retry_clock};
  std::shared_ptr<store::Store> plain = store::local::open(dir / "backup", false);
  std::shared_ptr<FaultyStore> store = std::make_shared<FaultyStore>(plain, store_sleeper);
  keys::Keys keys = keys::Keys::generate();
  repo::Repo::Ref repo;
  BackupConfig config{{}, "host", excludes::Excludes(dir / "home", {}, {}, {})};
  control::Control control;
  Progress progress;
  std::unique_ptr<backup::Run> run;
  Uploads::Receiver receiving;
  Uploads::Sender sending;
  std::vector<std::thread> threads;
};

}  // namespace ferrolune::backup::testing
