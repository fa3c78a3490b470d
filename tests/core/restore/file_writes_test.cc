// Blobs of one file written by one thread at a time: a thread that finds
// its file busy hands its blob over and returns without waiting for the
// writer; what was handed over is written once, never two writes of a file
// at once, and a small bound on what may wait loses no blob and no wake-up
// (a lost one leaves the test hanging).
#include "core/restore/file_writes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrolune::restore {
namespace {

// What the writes did to each file: its bytes by offset, and whether two
// writes of one file ever overlapped.
struct Files {
  std::mutex mutex;
  std::map<std::pair<uint32_t, uint64_t>, Bytes> written;
  int twice = 0;
  std::unique_ptr<std::atomic<int>[]> inside = std::make_unique<std::atomic<int>[]>(16);
  std::atomic<int> overlaps{0};

  void write(uint32_t file, uint64_t offset, ByteView content) {
    if (inside[file].fetch_add(1) != 0) ++overlaps;
    std::this_thread::yield();  // let the others pile up behind
    {
      std::lock_guard lock(mutex);
      twice += !written.emplace(std::pair(file, offset), Bytes(content.begin(), content.end())).second;
    }
    inside[file].fetch_sub(1);
  }
};

Bytes blob(uint64_t seed, size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i);
  return b;
}

Buffer buffer(uint64_t seed, size_t size) {
  Buffer b;
  b.assign(blob(seed, size));
  return b;
}


TEST(FileWrites, ABusyFileTakesTheBlobAndTheCallerGoesOn) {
  FileWrites writes(1 << 20);
  Files files;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::promise<void> writing;
  const FileWrites::Write blocked = [&](uint32_t file, uint64_t offset, ByteView content) {
    if (offset == 0) {
      writing.set_value();
      released.wait();  // the writer holds the file until every other caller is back
    }
    files.write(file, offset, content);
  };
  std::thread writer([&] {
    Buffer first = buffer(0, 100);
    writes.write(3, 0, first, false, blocked);
  });
  writing.get_future().wait();
  Buffer kept = buffer(1, 100);
  writes.write(3, 100, kept, true, blocked);
  EXPECT_EQ(kept.copy(), blob(1, 100)) << "a caller that keeps its blob has it still";
  for (uint64_t i = 2; i < 6; ++i) {
    Buffer given = buffer(i, 100);
    const uint8_t* was = given.data();
    writes.write(3, i * 100, given, false, blocked);
    EXPECT_NE(given.data(), was) << "the blob handed over, not copied";
  }
  go.set_value();
  writer.join();
  ASSERT_EQ(files.written.size(), 6u);
  for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(files.written.at({3, i * 100}), blob(i, 100)) << i;
}

// Each caller whose blob is handed over gets a buffer in its place; once
// the writer has written what waited, those are its buffers, with their
// room, however many waited at once (else every blob handed over would cost
// the caller a fresh buffer whose pages the system maps and clears again).
TEST(FileWrites, WrittenBuffersComeBackToTheCallers) {
  constexpr uint64_t kWaiting = 6;
  constexpr size_t kSize = 4096;
  FileWrites writes(kWaiting * kSize);
  Files files;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::promise<void> go, writing;
    std::shared_future<void> released = go.get_future().share();
    const FileWrites::Write blocked = [&](uint32_t file, uint64_t offset, ByteView content) {
      if (offset % (kWaiting + 1) == 0) {
        writing.set_value();
        released.wait();
      }
      files.write(file, offset, content);
    };
    const uint64_t first = static_cast<uint64_t>(round) * 1000 * (kWaiting + 1);
    std::thread writer([&] {
      Buffer held = buffer(0, kSize);
      writes.write(5, first, held, false, blocked);
    });
    writing.get_future().wait();
    for (uint64_t i = 1; i <= kWaiting; ++i) {
      Buffer given = buffer(i, kSize);
      writes.write(5, first + i, given, false, blocked);
      if (round == 1) {
        EXPECT_GE(given.capacity(), kSize) << "blob " << i << " got an empty buffer";
      }
    }
    go.set_value();
    writer.join();
  }
  EXPECT_EQ(files.written.size(), 2 * (kWaiting + 1));
}

TEST(FileWrites, ManyThreadsAndASmallBoundLoseNothing) {
  constexpr int kThreads = 8;
  constexpr uint64_t kPerThread = 400;
  FileWrites writes(1000);  // room for a few blobs only
  Files files;
  const FileWrites::Write write = [&](uint32_t file, uint64_t offset, ByteView content) {
    files.write(file, offset, content);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < kPerThread; ++i) {
        const auto file = static_cast<uint32_t>(i % 3);  // three files shared by all
        Buffer content = buffer(t * kPerThread + i, 300);
        writes.write(file, t * kPerThread + i, content, i % 5 == 0, write);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(files.overlaps.load(), 0);
  EXPECT_EQ(files.twice, 0);
  ASSERT_EQ(files.written.size(), kThreads * kPerThread);
  for (const auto& [at, content] : files.written) EXPECT_EQ(content, blob(at.second, 300));
}

}  // namespace
}  // namespace ferrolune::restore
