// A disk that knows what a power cut would leave of one folder: for every
// file beneath it, its bytes as of its last sync; for every folder, its
// entries as of its last sync. A file's data lasts once the file is synced,
// a new name, a rename or a removal once the folder holding it is synced,
// and nothing else lasts. Calls on anything outside the folder pass through
// unseen.
//
// Steps: every call that changes something beneath the folder (a write, a
// truncation, a sync, a rename, a removal, a new file or folder) is a step,
// numbered from 1. With `cut_at(k)` the power goes just before step k: that
// step and every later one fail with EIO and change nothing, and `on_cut`
// runs once (where a test stops storage too).
//
// `cut()` then puts the folder as the disk would show it at power-on: only
// the synced entries, each file with its synced bytes. With Tail::Zeros a
// file that had grown since its last sync keeps the length it had when the
// power went, the bytes past its synced ones reading as zeros, as some file
// systems leave an append whose length landed before its data.
//
// Files the program makes behind the disk's back are known from the first
// sync of their folder; one that reuses the inode number of a file still
// named in a synced folder is taken for that file.
//
// Beneath the folder the system's own sync is left out, as nothing here
// needs it.
//
// Thread-safe: one mutex around every call, held across the system call, so
// that the steps are numbered in the order they happened.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "platform/durable.h"

namespace ferrolune::testing {

class PowerCutDisk final : public platform::Disk {
 public:
  enum class Tail : uint8_t { Dropped, Zeros };

  // Everything beneath `root` (which must exist) counts as synced now.
  explicit PowerCutDisk(std::filesystem::path root, Tail tail = Tail::Dropped);

  // The power goes just before step `step` (1: the first).
  void cut_at(uint64_t step, std::function<void()> on_cut = {});
  // Steps so far, failed ones included.
  uint64_t steps() const;
  bool power_went() const;
  // Puts the folder as power-on finds it; everything in it counts as synced
  // again, and the power is back. Nothing may hold a file in it open.
  void cut();

  int open(const char* path, int flags, mode_t mode) override;
  ssize_t write(int fd, const void* data, size_t size) override;
  ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) override;
  int ftruncate(int fd, off_t size) override;
  int fsync(int fd) override;
  int rename(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int mkdir(const char* path, mode_t mode) override;

 private:
  struct Node {
    bool folder = false;
    Bytes bytes;                                // a file's synced bytes
    std::map<std::string, uint64_t> entries;    // a folder's synced entries
    std::optional<uint64_t> length_at_cut;      // Tail::Zeros only
  };
  using Inode = std::pair<dev_t, ino_t>;

  void take_all_as_synced();
  uint64_t take_in(const std::filesystem::path& path);
  uint64_t node_of(const Inode& inode, bool folder);
  uint64_t fresh_node(const Inode& inode, bool folder);
  bool beneath(const char* path) const;
  bool beneath(int fd) const;
  // Counts a step; false once the power is gone (errno is then EIO).
  bool step();
  void note_lengths();
  void record_sync(int fd);
  void lay_out(uint64_t node, const std::filesystem::path& at, int depth) const;

  const std::filesystem::path root_;
  const Tail tail_;
  mutable std::mutex mutex_;
  std::map<Inode, uint64_t> inodes_;
  std::map<uint64_t, Node> nodes_;
  uint64_t next_node_ = 1;
  uint64_t root_node_ = 0;
  uint64_t steps_ = 0;
  std::optional<uint64_t> cut_at_;
  bool off_ = false;
  std::function<void()> on_cut_;
};

}  // namespace ferrolune::testing
