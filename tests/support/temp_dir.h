// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace ferrolune::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "ferrolune-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

}  // namespace ferrolune::testing
