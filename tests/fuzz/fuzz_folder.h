// One scratch folder for a whole fuzzing run, for targets whose readers
// take files: in memory where possible (writers sync every file they
// commit), removed when the run ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "tests/fuzz/fuzz_check.h"

namespace ferrolune::fuzz {

class RunFolder {
 public:
  explicit RunFolder(std::string_view prefix) {
    namespace fs = std::filesystem;
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / (std::string(prefix) + "-XXXXXX")).string();
    check(mkdtemp(tmpl.data()) != nullptr);
    path_ = tmpl;
  }
  ~RunFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ferrolune::fuzz
