// An anchor that keeps note digests in memory, for tests of anchored notes.
// It can be told to refuse writes, to show that a refused anchor leaves the
// note file as it was. Thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/repo/notes.h"

namespace ferrolune::testing {

class MemoryAnchor final : public repo::Anchor {
 public:
  std::optional<std::string> read(const std::filesystem::path& path) override;
  Result<void> write(const std::filesystem::path& path, std::optional<std::string> digest) override;

  // While set, every write fails and changes nothing.
  void refuse_writes(bool on);
  size_t kept() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::string> digests_;
  bool refusing_ = false;
};

}  // namespace ferrolune::testing
