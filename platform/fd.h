// Owned file descriptors and whole-buffer writes.
//
// `Fd` closes its descriptor when it goes; it is moved, never copied.
// `read_full` and `write_all` move whole buffers, retrying calls that a
// signal interrupted; given the path the descriptor was opened on, a
// failure names it. `write_all` writes through the disk in use
// (durable.h). Thread-safe in the sense of the system calls: one Fd is
// used by one thread at a time.
#pragma once

#include <filesystem>
#include <span>
#include <utility>

#include "base/bytes.h"
#include "base/error.h"

namespace ferrolune::platform {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// Reads until `buf` is full or the file ends; how many bytes were read.
Result<size_t> read_full(int fd, std::span<uint8_t> buf, const std::filesystem::path& file = {});

// Fills `buf` from `offset` with positioned reads, which share no file
// position, so threads may read one descriptor at once. The file ending
// first fails ("the file ends before ...").
Result<void> read_exact_at(int fd, std::span<uint8_t> buf, uint64_t offset,
                           const std::filesystem::path& file = {});
// Writes every byte; a write that takes none fails ("failed to write whole
// buffer") rather than spinning.
Result<void> write_all(int fd, ByteView bytes, const std::filesystem::path& file = {});

}  // namespace ferrolune::platform
